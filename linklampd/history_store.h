// linklampd/history_store.h: what the service keeps across restarts: online time and bytes per
// connection per hour, day and month, and the last state changes, in an SQLite database. It never
// stops the service: a database that cannot be written is logged once and tried again later.
// Times are passed in (wall clock and monotonic clock), so that tests drive them. One store is
// used by one thread at a time: the service's loop samples into one and reads with its own
// connection, the writer thread (history_writer.h) writes with another.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "net/wire.h"

struct sqlite3;

enum {
    HISTORY_PATH_SIZE = 1024,
    HISTORY_EVENTS_KEPT = 1000,  // state changes kept
    HISTORY_HOURS_KEPT = 48,     // hourly records kept, the current hour included
    HISTORY_WRITE_MS = 60000,    // the longest time pending usage stays unwritten
    HISTORY_CONNECTIONS = 64,    // connections followed (MAX_CONNECTIONS of the service)
    HISTORY_PENDING_SLOTS = 4,   // hours a connection's pending usage spans before it is merged
    HISTORY_PENDING_EVENTS = 32, // changes held while the database cannot be written
    HISTORY_STATE_SIZE = 8,      // "down", "up", "busy", "none"
    HISTORY_CAUSE_SIZE = 64,     // "dialled by 255.255.255.255:65535" and the like
    HISTORY_LABEL_SIZE = 32,     // "2027-01-04T10:00+0100"
    HISTORY_SCHEMA_VERSION = 2
};

// The three record lengths.
enum HistoryPeriod { PERIOD_HOUR = 0, PERIOD_DAY = 1, PERIOD_MONTH = 2 };

struct HistorySettings {
    char directory[HISTORY_PATH_SIZE]; // the state directory; empty: nothing is kept
    int keepDays;                      // daily records kept (default 400)
    int keepMonths;                    // monthly records kept (default 120)
    int monthStartsOn;                 // the day of the month a month starts on, 1..28
    int64_t writeEveryMs;              // the longest time usage stays unwritten (60 s; tests less)
};

// What the store takes of one connection at a sample.
struct UsageSample {
    const char *wireName; // as it travels
    size_t wireLength;
    bool up;
    bool counted;     // rxBytes and txBytes are its interface's counters since it came up
    uint64_t rxBytes; // received since it came up
    uint64_t txBytes; // sent since it came up
};

// One state change as it is recorded.
struct HistoryChange {
    const char *wireName;
    size_t wireLength;
    const char *from;      // "down", "up", "none" (not known before)
    const char *to;        // "down", "up"
    const char *cause;     // "dialled by 127.0.0.1:40000", "on its own", "at start", ...
    const char *requester; // the endpoint that asked for it, or ""
};

// One record as the store reads it back.
struct UsageRow {
    int64_t start; // the wall time (seconds) its period started at, in local time
    char label[HISTORY_LABEL_SIZE];
    int64_t onlineMs;
    uint64_t rxBytes, txBytes;
    bool counted; // any of its bytes came from counters
};

struct EventRow {
    int64_t id;
    char label[HISTORY_LABEL_SIZE];
    char wireName[WIRE_NAME_SIZE];
    char from[HISTORY_STATE_SIZE], to[HISTORY_STATE_SIZE];
    char cause[HISTORY_CAUSE_SIZE];
    char requester[HISTORY_CAUSE_SIZE];
};

// The start of the hour, day and month a wall time falls in, in local time.
struct PeriodStarts {
    int64_t hour, day, month;
};

// Usage not written yet for the periods starting at starts.
struct PendingUsage {
    PeriodStarts starts;
    int64_t onlineMs;
    uint64_t rxBytes, txBytes;
    bool counted;
};

// What the store follows of one connection between samples.
struct FollowedConnection {
    char wireName[WIRE_NAME_SIZE];
    size_t wireLength;
    bool up, counted;
    uint64_t rxBytes, txBytes;
    int64_t wallMs, monoMs; // when it was last sampled
};

// One connection's usage not written yet.
struct HeldUsage {
    char wireName[WIRE_NAME_SIZE];
    size_t wireLength;
    PendingUsage pending[HISTORY_PENDING_SLOTS];
    int pendingCount;
};

// One state change not written yet, its texts copied (cut to fit).
struct HeldChange {
    char wireName[WIRE_NAME_SIZE];
    size_t wireLength;
    char from[HISTORY_STATE_SIZE], to[HISTORY_STATE_SIZE];
    char cause[HISTORY_CAUSE_SIZE];
    char requester[HISTORY_CAUSE_SIZE];
    int64_t wallMs;
};

// What waits for a write: the usage and the changes since the last write that worked. At most
// HISTORY_PENDING_EVENTS changes are held; past that the oldest goes (counted).
struct HistoryBatch {
    HeldUsage usage[HISTORY_CONNECTIONS];
    int usageCount;
    HeldChange changes[HISTORY_PENDING_EVENTS];
    int changeCount;
    uint64_t changesDropped;
    uint64_t lastChangeNumber; // the service's number of its newest change (0: none)
};

// The failures logged once, each until it is over.
enum HistoryFailure { FAILURE_NONE = 0, FAILURE_OPEN, FAILURE_WRITE };

struct HistoryStore {
    HistorySettings settings;
    sqlite3 *db; // NULL while not open
    char path[HISTORY_PATH_SIZE];
    HistoryFailure failure;  // what was logged last and is not over
    int64_t lastWriteMonoMs; // the last write, done or tried
    bool writtenOnce;        // lastWriteMonoMs is set
    uint64_t generation;     // counts the writes that changed the database
    uint64_t writes;         // transactions committed (the benchmark's figure)
    uint64_t opens;          // times a file was opened (a new one after a damaged one went aside)
    FollowedConnection connections[HISTORY_CONNECTIONS];
    int connectionCount;
    HistoryBatch pending;         // what the next write writes
    uint64_t writtenChangeNumber; // the number of the newest change written (lastChangeNumber)
};

// The connection followed under the wire name, or NULL.
// A change's time at wallMs as its label in the database and the answers: local, to the second,
// with its offset ("2027-01-04T10:00:05+0100").
void historyChangeLabel(int64_t wallMs, char *out, size_t size);

const FollowedConnection *historyFollowed(const HistoryStore *h, const char *wireName,
                                          size_t wireLength);

// The settings at their defaults: no directory, 400 days, 120 months, months from the 1st, a
// write a minute.
void historySettingsDefault(HistorySettings *settings);

// Starts an empty store with settings; nothing is opened yet.
void historyInit(HistoryStore *h, const HistorySettings *settings);

// Opens (or creates, or brings to today's schema) DIRECTORY/history.sqlite. A file that is not
// a database, or a damaged one, is renamed to history.sqlite.corrupt-YYYYMMDDTHHMMSS and a new
// one started. Returns 0, or -1 after logging once (the store stays usable: writes try again).
int historyOpen(HistoryStore *h, int64_t wallMs);

// Opens a second connection to the file that historyOpen made, for reading beside a writer
// (WAL: it never waits for a write or its sync), into h->db; it never creates the file and never
// writes, not even a checkpoint at its close. Returns 0, or -1 (nothing logged: the writer logs).
int historyOpenReader(HistoryStore *h);

// Closes h->db, a reader's or a writer's, without writing.
void historyCloseConnection(HistoryStore *h);

// Moves what is pending in from into into (from is left empty): usage added to the same
// connection's periods, changes after those already held, the oldest going past the limit.
void historyMergeBatch(HistoryBatch *into, HistoryBatch *from);

// Writes what is pending, then closes the database.
void historyClose(HistoryStore *h, int64_t wallMs, int64_t monoMs);

// Takes a sample of count connections at wallMs / monoMs: the time since each one's last sample
// counts as online when it was up then; bytes are the counters' growth, a counter that went down
// (it started again) counted from 0. Only the monotonic clock measures time: a wall clock set
// back or ahead never makes a negative or a made-up duration; it only moves where the time is
// put. Nothing is written.
void historySample(HistoryStore *h, const UsageSample *samples, int count, int64_t wallMs,
                   int64_t monoMs);

// Holds a state change at wallMs for the next write (texts are copied, cut to fit).
void historyChange(HistoryStore *h, const HistoryChange *change, int64_t wallMs);

// Whether a write is due at monoMs: writeEveryMs after the last one, or there has been none.
bool historyWriteDue(const HistoryStore *h, int64_t monoMs);

// Writes what is pending in one transaction (none when nothing is), folds records of periods after
// wallMs's (left by a clock that was ahead) into the current ones and drops those past their keep.
// On a failure the pending usage and changes are kept for the next write, and the failure is logged
// once; a damaged file is moved aside and a new one started. Returns 0 or -1.
int historyWrite(HistoryStore *h, int64_t wallMs, int64_t monoMs);

// The period starts for wall time wallSeconds in local time, months starting on monthStartsOn.
PeriodStarts historyPeriodStarts(int64_t wallSeconds, int monthStartsOn);

// The records of period for the connection named wireName (wireLength bytes), newest first:
// skips offset, writes at most max into rows. *total gets the number of records kept. Returns
// the number written, or -1 when the database cannot be read.
int historyUsageRows(HistoryStore *h, HistoryPeriod period, const char *wireName, size_t wireLength,
                     int offset, UsageRow *rows, int max, int *total);

// The changes with an id below beforeId (0: from the newest), newest first, of the connection
// named wireName (wireLength 0: of all), at most max into rows. Returns the number, or -1.
int historyEventRows(HistoryStore *h, int64_t beforeId, const char *wireName, size_t wireLength,
                     EventRow *rows, int max);
