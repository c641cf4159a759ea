// linklampd/history_writer.h: the history's writer thread: the loop hands it what is pending
// through a mailbox and goes on; it writes with a database connection of its own, so that a
// slow sync (an SD card, a busy disk) or a locked file never holds up a reply.
#pragma once

#include <stdint.h>

#include "linklampd/history_store.h"

// What the writer says of itself, for the loop.
struct HistoryWriterFigures {
    uint64_t generation;          // writes that changed the database
    uint64_t opens;               // files opened: a new one after a damaged one was moved aside
    uint64_t writes;              // transactions committed
    bool open;                    // the writer holds an open database
    uint64_t writtenChangeNumber; // the newest change written (the loop's number of it)
};

// Takes over store (its settings and path set, its database opened by historyOpen or not: the
// writer opens it at its first write then) and starts the thread. Returns 0, or -1 after
// logging (the store is closed then and nothing is kept). Loop thread, once.
int historyWriterStart(const HistoryStore *store);

// Moves what is pending in batch into the mailbox (batch is left empty) and wakes the writer,
// which writes it, with anything it still holds from a write that failed, as of wallMs, with
// the keep settings of settings. Never waits for a write: the mailbox's lock is held by either
// side only to move a batch. Loop thread.
void historyWriterPost(HistoryBatch *batch, const HistorySettings *settings, int64_t wallMs);

// The writer's figures as of its last write. Loop thread.
void historyWriterFigures(HistoryWriterFigures *out);

// Hands over batch as the last one, has the writer write it with what is left and close the
// database, and waits for the thread to end. Loop thread, at the stop.
void historyWriterStop(HistoryBatch *batch, const HistorySettings *settings, int64_t wallMs);
