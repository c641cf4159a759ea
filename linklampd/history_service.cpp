// linklampd/history_service.cpp: the history store fed from the service loop: the views sampled at
// each change and once a minute, each change with its cause, handed to the writer thread; the
// loop reads the answers with a connection of its own.
#include "linklampd/history_service.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "app/text_format.h"
#include "linklampd/clock.h"
#include "linklampd/history_writer.h"
#include "linklampd/service.h"
#include "linklampd/service_log.h"

HistoryStore history;

namespace {

// The writer's file opens and generation when the loop's reading connection was last looked
// at: another open means another file (a damaged one went aside), to be read from instead.
uint64_t readerOpens, readerGeneration;

// The changes recorded and not yet known to be written, oldest first, each with its number:
// the answers show them ahead of the database's, so that a client that saw a change in the
// status finds it in the history at once, however long the writer's sync takes.
struct UnwrittenChange {
    HeldChange change;
    uint64_t number;
};
UnwrittenChange unwritten[HISTORY_PENDING_EVENTS];
int unwrittenCount;
uint64_t changesNumbered, unwrittenStamp;

// Keeps the change just recorded in history.pending among the unwritten, numbered.
void keepUnwritten(void) {
    if (history.pending.changeCount == 0)
        return;
    if (unwrittenCount == HISTORY_PENDING_EVENTS) {
        memmove(unwritten, unwritten + 1, sizeof unwritten[0] * (HISTORY_PENDING_EVENTS - 1));
        unwrittenCount--;
    }
    history.pending.lastChangeNumber = ++changesNumbered;
    unwritten[unwrittenCount].change = history.pending.changes[history.pending.changeCount - 1];
    unwritten[unwrittenCount].number = changesNumbered;
    unwrittenCount++;
    unwrittenStamp++;
}

// Forgets the unwritten changes the writer has written, up to its number written.
void forgetWritten(uint64_t written) {
    int keep = 0;
    while (keep < unwrittenCount && unwritten[keep].number <= written)
        keep++;
    if (keep == 0)
        return;
    memmove(unwritten, unwritten + keep, sizeof unwritten[0] * (size_t)(unwrittenCount - keep));
    unwrittenCount -= keep;
    unwrittenStamp++;
}

// Takes the writer's figures: the generation (the answers' cache holds until it changes) and
// the file to read from, (re)opening the reading connection when the writer opened another or
// it could not be opened before.
void followWriter(void) {
    HistoryWriterFigures f;
    historyWriterFigures(&f);
    bool another = f.opens != readerOpens;
    bool retry = history.db == NULL && f.generation != readerGeneration;
    history.generation = f.generation;
    history.writes = f.writes;
    forgetWritten(f.writtenChangeNumber);
    readerGeneration = f.generation;
    if (!another && !retry)
        return;
    // Tried again, when this fails, at the writer's next write: not at every turn of the loop.
    readerOpens = f.opens;
    historyCloseConnection(&history);
    if (f.open)
        historyOpenReader(&history);
}

// The sample of every view: its state and, for a connection with an interface, the bytes it
// received and sent since it came up (while down, those of its last time up).
int sampleViews(UsageSample *samples) {
    int count = service.decision.connectionCount;
    for (int i = 0; i < count; i++) {
        const ConnectionView *v = &service.decision.connections[i];
        samples[i].wireName = v->wireName;
        samples[i].wireLength = v->wireLength;
        samples[i].up = v->up;
        samples[i].counted = v->hasTraffic;
        samples[i].rxBytes = v->hasTraffic ? v->rxBytes : 0;
        samples[i].txBytes = v->hasTraffic ? v->txBytes : 0;
    }
    return count;
}

// Records the change of the view from (NULL: first seen) at wallMs, with the cause the view
// gives it.
void recordChange(const ConnectionView *v, const bool *from, int64_t wallMs) {
    char cause[HISTORY_CAUSE_SIZE];
    const char *requester = "";
    switch (v->cause) {
    case CAUSE_START:
        formatText(cause, sizeof cause, "at start");
        break;
    case CAUSE_RELOAD:
        formatText(cause, sizeof cause, "by a reload");
        break;
    case CAUSE_DIAL:
    case CAUSE_HANGUP:
        formatText(cause, sizeof cause, "%s by %s", v->cause == CAUSE_DIAL ? "dialled" : "hung up",
                   v->changeBy);
        requester = v->changeBy;
        break;
    case CAUSE_IDLE:
        formatText(cause, sizeof cause, "by the idle hang-up");
        break;
    case CAUSE_SESSION_LIMIT:
        formatText(cause, sizeof cause, "by the session limit");
        break;
    case CAUSE_OWN:
    default:
        formatText(cause, sizeof cause, "on its own");
        break;
    }
    HistoryChange c;
    c.wireName = v->wireName;
    c.wireLength = v->wireLength;
    c.from = from == NULL ? "none" : *from ? "up" : "down";
    c.to = v->up ? "up" : "down";
    c.cause = cause;
    c.requester = requester;
    historyChange(&history, &c, wallMs);
    keepUnwritten();
}

// The settings from the command line, the file and the environment.
void takeSettings(HistorySettings *s) {
    historySettingsDefault(s);
    const char *directory = service.options.stateDir.c_str();
    if (directory[0] == '\0')
        directory = service.config.stateDirectory.c_str();
    const char *fromSystemd = getenv("STATE_DIRECTORY");
    if (directory[0] == '\0' && fromSystemd != NULL) {
        // systemd lists the directories of StateDirectory= separated by colons: the first.
        size_t n = strcspn(fromSystemd, ":");
        formatText(s->directory, sizeof s->directory, "%.*s", (int)n, fromSystemd);
    } else {
        formatText(s->directory, sizeof s->directory, "%s", directory);
    }
    s->keepDays = service.config.keepDays;
    s->keepMonths = service.config.keepMonths;
    s->monthStartsOn = service.config.monthStartsOn;
    if (service.options.historyEverySeconds > 0)
        s->writeEveryMs = (int64_t)(service.options.historyEverySeconds * 1000.0);
}

} // namespace

int historyUnwritten(const HeldChange **changes, int most) {
    int n = 0;
    for (int k = unwrittenCount - 1; k >= 0 && n < most; k--)
        changes[n++] = &unwritten[k].change;
    return n;
}

uint64_t historyUnwrittenStamp(void) {
    return unwrittenStamp;
}

void historyServiceStart(int64_t monoMs) {
    HistorySettings settings;
    takeSettings(&settings);
    historyInit(&history, &settings);
    if (settings.directory[0] == '\0') {
        logLine("no state directory (--state-dir, state_directory or systemd's StateDirectory=): "
                "usage and changes are not kept");
        return;
    }
    int64_t wall = wallClockMs();
    // Opened here, before "ready", so that a damaged file is moved aside (and logged) at the
    // start; then the connection is the writer thread's, and the loop reads with another.
    bool opened = historyOpen(&history, wall) == 0;
    if (opened)
        logLine("history %s: keeping usage per hour (%d hours), day (%d days) and month (%d "
                "months, from day %d) and the last %d changes",
                history.path, (int)HISTORY_HOURS_KEPT, settings.keepDays, settings.keepMonths,
                settings.monthStartsOn, (int)HISTORY_EVENTS_KEPT);
    if (historyWriterStart(&history) != 0) {
        history.path[0] = '\0';
        history.db = NULL;
        return;
    }
    history.db = NULL;
    readerOpens = history.opens;
    if (opened)
        historyOpenReader(&history);
    historyServiceTick(monoMs);
}

void historyServiceTick(int64_t monoMs) {
    if (history.path[0] == '\0')
        return;
    followWriter();
    bool changed = false;
    int count = service.decision.connectionCount;
    for (int i = 0; i < count && !changed; i++) {
        const ConnectionView *v = &service.decision.connections[i];
        const FollowedConnection *f = historyFollowed(&history, v->wireName, v->wireLength);
        changed = f == NULL || f->up != v->up;
    }
    if (!changed && !historyWriteDue(&history, monoMs))
        return;
    int64_t wall = wallClockMs();
    // The changes first, against what was followed before this sample.
    for (int i = 0; i < count; i++) {
        const ConnectionView *v = &service.decision.connections[i];
        const FollowedConnection *f = historyFollowed(&history, v->wireName, v->wireLength);
        if (f == NULL || f->up != v->up) {
            bool from = f != NULL && f->up;
            recordChange(v, f == NULL ? NULL : &from, wall);
        }
    }
    UsageSample samples[MAX_CONNECTIONS];
    historySample(&history, samples, sampleViews(samples), wall, monoMs);
    // Handed over, written beside the loop: the next is due writeEveryMs from now.
    history.lastWriteMonoMs = monoMs;
    history.writtenOnce = true;
    historyWriterPost(&history.pending, &history.settings, wall);
}

void historyServiceReload(void) {
    HistorySettings settings;
    takeSettings(&settings);
    if (strcmp(settings.directory, history.settings.directory) != 0)
        logLine("history: the state directory changes at the next start");
    history.settings.keepDays = settings.keepDays;
    history.settings.keepMonths = settings.keepMonths;
    history.settings.monthStartsOn = settings.monthStartsOn;
}

void historyServiceStop(int64_t monoMs) {
    if (history.path[0] == '\0')
        return;
    int64_t wall = wallClockMs();
    UsageSample samples[MAX_CONNECTIONS];
    historySample(&history, samples, sampleViews(samples), wall, monoMs);
    // The reading connection first, so that the writer's close is the last and checkpoints.
    historyCloseConnection(&history);
    historyWriterStop(&history.pending, &history.settings, wall);
    HistoryWriterFigures f;
    historyWriterFigures(&f);
    logLine("history %s: closed after %llu writes", history.path, (unsigned long long)f.writes);
}
