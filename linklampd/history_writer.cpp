// linklampd/history_writer.cpp: the writer thread of the history store and its mailbox: one
// batch the loop merges into and the thread empties, under one lock held only to move a batch.
#include "linklampd/history_writer.h"

#include <pthread.h>
#include <string.h>
#include <time.h>

#include "linklampd/service_log.h"

namespace {

// The writer's one record. Who writes what: the loop writes mailbox, mailboxWallMs, settings,
// posted and stopAsked; the thread writes figures; all of these under lock. store is the
// thread's alone while it runs (the loop fills it before the start). running is the loop's.
struct HistoryWriter {
    pthread_mutex_t lock;
    pthread_cond_t wake; // signalled at a post and at the stop
    pthread_t thread;
    bool running;
    HistoryBatch mailbox;
    int64_t mailboxWallMs;
    HistorySettings settings; // the keep settings of the last post (a reload changes them)
    bool posted, stopAsked;
    HistoryWriterFigures figures;
    HistoryStore store;
};

HistoryWriter writer;

// Copies the store's figures into the record's; under lock.
void publish(void) {
    writer.figures.generation = writer.store.generation;
    writer.figures.opens = writer.store.opens;
    writer.figures.writes = writer.store.writes;
    writer.figures.open = writer.store.db != NULL;
    writer.figures.writtenChangeNumber = writer.store.writtenChangeNumber;
}

// The thread: waits for a post, takes the mailbox into what it holds, writes without the lock;
// at the stop writes the last batch and closes.
void *writerMain(void *) {
    pthread_mutex_lock(&writer.lock);
    for (;;) {
        while (!writer.posted && !writer.stopAsked)
            pthread_cond_wait(&writer.wake, &writer.lock);
        historyMergeBatch(&writer.store.pending, &writer.mailbox);
        writer.store.settings.keepDays = writer.settings.keepDays;
        writer.store.settings.keepMonths = writer.settings.keepMonths;
        writer.store.settings.monthStartsOn = writer.settings.monthStartsOn;
        int64_t wallMs = writer.mailboxWallMs;
        bool stopping = writer.stopAsked;
        writer.posted = false;
        pthread_mutex_unlock(&writer.lock);
        // A write that fails keeps what it held for the next post (a minute at most).
        historyWrite(&writer.store, wallMs, 0);
        if (stopping)
            historyCloseConnection(&writer.store);
        pthread_mutex_lock(&writer.lock);
        publish();
        if (stopping)
            break;
    }
    pthread_mutex_unlock(&writer.lock);
    return NULL;
}

} // namespace

int historyWriterStart(const HistoryStore *store) {
    // What the writer needs of the store, field by field: a copy of the whole record would make
    // its table of followed connections (the loop's alone, some 20 KiB) resident for nothing.
    writer.store.settings = store->settings;
    writer.store.db = store->db;
    memcpy(writer.store.path, store->path, sizeof writer.store.path);
    writer.store.failure = store->failure;
    writer.store.generation = store->generation;
    writer.store.writes = store->writes;
    writer.store.opens = store->opens;
    writer.store.pending.usageCount = 0;
    writer.store.pending.changeCount = 0;
    writer.store.pending.changesDropped = 0;
    writer.store.pending.lastChangeNumber = 0;
    writer.store.writtenChangeNumber = 0;
    writer.settings = store->settings;
    writer.mailbox.usageCount = 0;
    writer.mailbox.changeCount = 0;
    writer.mailbox.changesDropped = 0;
    writer.mailbox.lastChangeNumber = 0;
    writer.posted = false;
    writer.stopAsked = false;
    publish();
    // Both threads turn times into local ones (localtime_r, which need not read the zone
    // itself): the zone is read here once, before there are two.
    tzset();
    pthread_mutex_init(&writer.lock, NULL);
    pthread_cond_init(&writer.wake, NULL);
    int rc = pthread_create(&writer.thread, NULL, writerMain, NULL);
    if (rc != 0) {
        logLine("history %s: cannot start the writer thread: %s; nothing is kept", store->path,
                strerror(rc));
        historyCloseConnection(&writer.store);
        return -1;
    }
    writer.running = true;
    return 0;
}

// Merges batch into the mailbox and wakes the writer; with stop, asks it to end after writing.
static void handOver(HistoryBatch *batch, const HistorySettings *settings, int64_t wallMs,
                     bool stop) {
    pthread_mutex_lock(&writer.lock);
    historyMergeBatch(&writer.mailbox, batch);
    writer.mailboxWallMs = wallMs;
    writer.settings = *settings;
    writer.posted = true;
    writer.stopAsked = writer.stopAsked || stop;
    pthread_cond_signal(&writer.wake);
    pthread_mutex_unlock(&writer.lock);
}

void historyWriterPost(HistoryBatch *batch, const HistorySettings *settings, int64_t wallMs) {
    if (writer.running)
        handOver(batch, settings, wallMs, false);
}

void historyWriterFigures(HistoryWriterFigures *out) {
    if (!writer.running) {
        *out = writer.figures; // before the start: zeros; after the stop: the last
        return;
    }
    pthread_mutex_lock(&writer.lock);
    *out = writer.figures;
    pthread_mutex_unlock(&writer.lock);
}

void historyWriterStop(HistoryBatch *batch, const HistorySettings *settings, int64_t wallMs) {
    if (!writer.running)
        return;
    handOver(batch, settings, wallMs, true);
    pthread_join(writer.thread, NULL);
    writer.running = false;
    publish();
}
