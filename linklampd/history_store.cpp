// linklampd/history_store.cpp: the usage and change records in SQLite (WAL, one transaction per
// write), the spreading of sampled time and bytes over local hours, days and months, and the
// recovery from a database that is locked, damaged or on a full file system.
#include "linklampd/history_store.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <sqlite3.h>

#include "linklampd/service_log.h"

namespace {

const char DATABASE_NAME[] = "history.sqlite";

// The loop and the history's writer thread both turn times into local ones and back. The C
// library guards its zone data with a lock of its own, which ThreadSanitizer cannot see (it
// reported the zone's name freed by one thread and read by the other); this lock puts every
// such call of the two threads in one plain order.
pthread_mutex_t zoneLock = PTHREAD_MUTEX_INITIALIZER;

// localtime_r under zoneLock.
void toLocal(time_t t, struct tm *out) {
    pthread_mutex_lock(&zoneLock);
    localtime_r(&t, out);
    pthread_mutex_unlock(&zoneLock);
}

// mktime under zoneLock.
int64_t fromLocal(struct tm *local) {
    pthread_mutex_lock(&zoneLock);
    time_t t = mktime(local);
    pthread_mutex_unlock(&zoneLock);
    return (int64_t)t;
}

// A wall clock that moved more than this against the monotonic one between two samples was set:
// the time between them is put in the period of the later sample alone.
const int64_t CLOCK_SET_MS = 2000;

// The schema steps: step k brings user_version k to k + 1. A database of a newer version than
// this program knows is left alone.
const char *const MIGRATIONS[HISTORY_SCHEMA_VERSION] = {
    // 0 -> 1: the records and the changes.
    "CREATE TABLE hours(connection TEXT NOT NULL, start INTEGER NOT NULL, label TEXT NOT NULL,"
    " online_ms INTEGER NOT NULL, rx INTEGER NOT NULL, tx INTEGER NOT NULL,"
    " PRIMARY KEY(connection, start)) WITHOUT ROWID;"
    "CREATE TABLE days(connection TEXT NOT NULL, start INTEGER NOT NULL, label TEXT NOT NULL,"
    " online_ms INTEGER NOT NULL, rx INTEGER NOT NULL, tx INTEGER NOT NULL,"
    " PRIMARY KEY(connection, start)) WITHOUT ROWID;"
    "CREATE TABLE months(connection TEXT NOT NULL, start INTEGER NOT NULL, label TEXT NOT NULL,"
    " online_ms INTEGER NOT NULL, rx INTEGER NOT NULL, tx INTEGER NOT NULL,"
    " PRIMARY KEY(connection, start)) WITHOUT ROWID;"
    "CREATE TABLE events(id INTEGER PRIMARY KEY AUTOINCREMENT, time INTEGER NOT NULL,"
    " label TEXT NOT NULL, connection TEXT NOT NULL, from_state TEXT NOT NULL,"
    " to_state TEXT NOT NULL, cause TEXT NOT NULL, requester TEXT NOT NULL);",
    // 1 -> 2: whether a record's bytes came from counters, and the look-up by start for the
    // folding of records left in the future.
    "ALTER TABLE hours ADD COLUMN counted INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE days ADD COLUMN counted INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE months ADD COLUMN counted INTEGER NOT NULL DEFAULT 0;"
    "CREATE INDEX hours_start ON hours(start);"
    "CREATE INDEX days_start ON days(start);"
    "CREATE INDEX months_start ON months(start);"};

const char *const TABLES[3] = {"hours", "days", "months"};

// Copies text into out (size bytes), cut, terminated.
void copyText(char *out, size_t size, const char *text, size_t length) {
    if (length >= size)
        length = size - 1;
    memcpy(out, text, length);
    out[length] = '\0';
}

// Whether rc says the file is damaged or no database.
bool isDamaged(int rc) {
    int primary = rc & 0xFF;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// Logs a failure of what (the open or a write), once until it is over.
void noteFailure(HistoryStore *h, HistoryFailure kind, const char *what, int rc) {
    if (h->failure == kind)
        return;
    h->failure = kind;
    const char *hint = (rc & 0xFF) == SQLITE_FULL   ? " (the file system is full)"
                       : (rc & 0xFF) == SQLITE_BUSY ? " (another process holds it)"
                                                    : "";
    logLine("history %s: cannot %s: %s%s; the service goes on and tries again each minute", h->path,
            what, sqlite3_errstr(rc), hint);
}

// Logs the end of a failure that was logged.
void noteRecovered(HistoryStore *h) {
    if (h->failure == FAILURE_NONE)
        return;
    h->failure = FAILURE_NONE;
    logLine("history %s: written again", h->path);
}

// Runs sql (no rows); returns the result code.
int run(sqlite3 *db, const char *sql) {
    return sqlite3_exec(db, sql, NULL, NULL, NULL);
}

// The database's user_version, or -1 with *rc set.
int schemaVersion(sqlite3 *db, int *rc) {
    sqlite3_stmt *s = NULL;
    *rc = sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &s, NULL);
    int version = -1;
    if (*rc == SQLITE_OK) {
        *rc = sqlite3_step(s);
        if (*rc == SQLITE_ROW) {
            version = sqlite3_column_int(s, 0);
            *rc = SQLITE_OK;
        }
    }
    sqlite3_finalize(s);
    return version;
}

// Whether PRAGMA quick_check finds the file whole; *rc gets a failure to read it.
bool quickCheckOk(sqlite3 *db, int *rc) {
    sqlite3_stmt *s = NULL;
    *rc = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &s, NULL);
    bool ok = false;
    if (*rc == SQLITE_OK) {
        *rc = sqlite3_step(s);
        if (*rc == SQLITE_ROW) {
            const unsigned char *text = sqlite3_column_text(s, 0);
            ok = text != NULL && strcmp((const char *)text, "ok") == 0;
            *rc = ok ? SQLITE_OK : SQLITE_CORRUPT;
        }
    }
    sqlite3_finalize(s);
    return ok;
}

// Renames the damaged database (and its WAL and shared-memory files) aside with the time of
// wallMs. Returns 0 or -1 after logging.
int moveAside(HistoryStore *h, int64_t wallMs) {
    time_t seconds = (time_t)(wallMs / 1000);
    struct tm local;
    char stamp[32];
    pthread_mutex_lock(&zoneLock);
    localtime_r(&seconds, &local);
    strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &local);
    pthread_mutex_unlock(&zoneLock);
    char aside[HISTORY_PATH_SIZE + 48];
    snprintf(aside, sizeof aside, "%s.corrupt-%s", h->path, stamp);
    if (rename(h->path, aside) != 0) {
        logLine("history %s: damaged, and cannot be moved aside: %s", h->path, strerror(errno));
        return -1;
    }
    const char *suffixes[2] = {"-wal", "-shm"};
    for (const char *suffix : suffixes) {
        char from[HISTORY_PATH_SIZE + 8], to[HISTORY_PATH_SIZE + 56];
        snprintf(from, sizeof from, "%s%s", h->path, suffix);
        snprintf(to, sizeof to, "%s%s", aside, suffix);
        rename(from, to); // absent after a clean close: nothing to do
    }
    logLine("history %s: damaged; moved aside as %s, a new one is started", h->path, aside);
    return 0;
}

// Opens the file, sets it up and brings its schema up to date. Returns an SQLite result code;
// on a failure h->db is NULL. *newer gets the version of a file made by a newer program, else 0.
int openOnce(HistoryStore *h, int *newer) {
    *newer = 0;
    int rc = sqlite3_open_v2(h->path, &h->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, NULL);
    if (rc == SQLITE_OK) {
        // Another process holding the file (sqlite3 by hand) holds up a write for 20 ms at
        // most; the service's writes are its writer thread's (history_writer.h), never the loop's.
        sqlite3_busy_timeout(h->db, 20);
        sqlite3_extended_result_codes(h->db, 1);
        rc = run(h->db, "PRAGMA journal_mode=WAL");
    }
    // FULL: each commit (one a minute, and one per change) reaches the disk, so a power loss
    // loses at most what was not written yet; NORMAL would leave commits since the last
    // checkpoint to the page cache.
    if (rc == SQLITE_OK)
        rc = run(h->db, "PRAGMA synchronous=FULL; PRAGMA cache_size=-256");
    if (rc == SQLITE_OK && !quickCheckOk(h->db, &rc) && rc == SQLITE_OK)
        rc = SQLITE_CORRUPT;
    int version = rc == SQLITE_OK ? schemaVersion(h->db, &rc) : -1;
    if (rc == SQLITE_OK && version > HISTORY_SCHEMA_VERSION) {
        *newer = version;
        rc = SQLITE_CANTOPEN;
    }
    for (int step = version; rc == SQLITE_OK && step < HISTORY_SCHEMA_VERSION; step++) {
        char bump[48];
        snprintf(bump, sizeof bump, "PRAGMA user_version=%d", step + 1);
        rc = run(h->db, "BEGIN IMMEDIATE");
        if (rc == SQLITE_OK)
            rc = run(h->db, MIGRATIONS[step]);
        if (rc == SQLITE_OK)
            rc = run(h->db, bump);
        rc = rc == SQLITE_OK ? run(h->db, "COMMIT") : (run(h->db, "ROLLBACK"), rc);
    }
    if (rc != SQLITE_OK) {
        sqlite3_close(h->db);
        h->db = NULL;
    }
    return rc;
}

// The local time of wallSeconds as a label: to the minute with its offset from UTC (hours),
// to the second with its offset (changes), or the date alone (days, months).
enum LabelForm { LABEL_MINUTE, LABEL_SECOND, LABEL_DATE };

void formatLocal(int64_t wallSeconds, LabelForm form, char *out, size_t size) {
    time_t t = (time_t)wallSeconds;
    struct tm local;
    // strftime reads the zone too (%z): both under the lock.
    pthread_mutex_lock(&zoneLock);
    localtime_r(&t, &local);
    size_t n = form == LABEL_MINUTE   ? strftime(out, size, "%Y-%m-%dT%H:%M%z", &local)
               : form == LABEL_SECOND ? strftime(out, size, "%Y-%m-%dT%H:%M:%S%z", &local)
                                      : strftime(out, size, "%Y-%m-%d", &local);
    pthread_mutex_unlock(&zoneLock);
    if (n == 0)
        out[0] = '\0';
}

// The label of a record of period starting at start.
void periodLabel(HistoryPeriod period, int64_t start, char *out, size_t size) {
    formatLocal(start, period == PERIOD_HOUR ? LABEL_MINUTE : LABEL_DATE, out, size);
}

// The connection followed under the wire name, added when new; NULL when the table is full.
FollowedConnection *followed(HistoryStore *h, const char *wireName, size_t length, bool *isNew) {
    *isNew = false;
    for (int i = 0; i < h->connectionCount; i++) {
        FollowedConnection *c = &h->connections[i];
        if (c->wireLength == length && memcmp(c->wireName, wireName, length) == 0)
            return c;
    }
    if (h->connectionCount >= HISTORY_CONNECTIONS || length >= WIRE_NAME_SIZE)
        return NULL;
    FollowedConnection *c = &h->connections[h->connectionCount++];
    memset(c, 0, sizeof *c);
    copyText(c->wireName, sizeof c->wireName, wireName, length);
    c->wireLength = length;
    *isNew = true;
    return c;
}

// The usage held in b for the connection under the wire name, added when new; NULL when the
// table is full.
HeldUsage *heldUsage(HistoryBatch *b, const char *wireName, size_t length) {
    for (int i = 0; i < b->usageCount; i++) {
        HeldUsage *u = &b->usage[i];
        if (u->wireLength == length && memcmp(u->wireName, wireName, length) == 0)
            return u;
    }
    if (b->usageCount >= HISTORY_CONNECTIONS || length >= WIRE_NAME_SIZE)
        return NULL;
    HeldUsage *u = &b->usage[b->usageCount++];
    copyText(u->wireName, sizeof u->wireName, wireName, length);
    u->wireLength = length;
    u->pendingCount = 0;
    return u;
}

// Adds usage to the connection's pending slot for starts (the last slot takes it when all are
// taken by other periods: merged, never lost).
void addPending(HeldUsage *c, const PeriodStarts &starts, int64_t onlineMs, uint64_t rx,
                uint64_t tx, bool counted) {
    if (onlineMs == 0 && rx == 0 && tx == 0)
        return;
    PendingUsage *p = NULL;
    for (int k = 0; k < c->pendingCount && p == NULL; k++)
        if (c->pending[k].starts.hour == starts.hour)
            p = &c->pending[k];
    if (p == NULL && c->pendingCount < HISTORY_PENDING_SLOTS) {
        p = &c->pending[c->pendingCount++];
        memset(p, 0, sizeof *p);
        p->starts = starts;
    }
    if (p == NULL) {
        p = &c->pending[HISTORY_PENDING_SLOTS - 1];
        p->starts = starts;
    }
    p->onlineMs += onlineMs;
    p->rxBytes += rx;
    p->txBytes += tx;
    p->counted = p->counted || counted;
}

// Spreads onlineMs and the bytes of the wall interval [fromMs, toMs] over the local hours it
// covers, in proportion to the time in each; the last piece takes what rounding left.
void spread(HeldUsage *c, int64_t fromMs, int64_t toMs, int64_t onlineMs, uint64_t rx, uint64_t tx,
            bool counted, int monthStartsOn) {
    enum { MOST_PIECES = 72 };
    int64_t span = toMs - fromMs;
    int64_t at = fromMs;
    int64_t givenOnline = 0;
    uint64_t givenRx = 0, givenTx = 0;
    for (int piece = 0; span > 0 && at < toMs && piece < MOST_PIECES - 1; piece++) {
        PeriodStarts starts = historyPeriodStarts(at / 1000, monthStartsOn);
        int64_t end = (starts.hour + 3600) * 1000;
        if (end >= toMs)
            break;
        double share = (double)(end - at) / (double)span;
        int64_t o = (int64_t)((double)onlineMs * share);
        uint64_t r = (uint64_t)((double)rx * share), t = (uint64_t)((double)tx * share);
        addPending(c, starts, o, r, t, counted);
        givenOnline += o;
        givenRx += r;
        givenTx += t;
        at = end;
    }
    PeriodStarts last = historyPeriodStarts(toMs / 1000, monthStartsOn);
    addPending(c, last, onlineMs - givenOnline, rx - givenRx, tx - givenTx, counted);
}

// Binds text of length bytes to parameter index of s.
void bindText(sqlite3_stmt *s, int index, const char *text, size_t length) {
    sqlite3_bind_text(s, index, text, (int)length, SQLITE_TRANSIENT);
}

// Adds one pending record to table (of period) in the open transaction.
int writeRecord(sqlite3 *db, HistoryPeriod period, const HeldUsage *c, const PendingUsage *p) {
    char sql[400];
    snprintf(sql, sizeof sql,
             "INSERT INTO %s(connection, start, label, online_ms, rx, tx, counted) VALUES "
             "(?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(connection, start) DO UPDATE SET "
             "online_ms = online_ms + excluded.online_ms, rx = rx + excluded.rx, tx = tx + "
             "excluded.tx, counted = max(counted, excluded.counted)",
             TABLES[period]);
    int64_t start = period == PERIOD_HOUR  ? p->starts.hour
                    : period == PERIOD_DAY ? p->starts.day
                                           : p->starts.month;
    char label[HISTORY_LABEL_SIZE];
    periodLabel(period, start, label, sizeof label);
    sqlite3_stmt *s = NULL;
    int rc = sqlite3_prepare_v2(db, sql, -1, &s, NULL);
    if (rc == SQLITE_OK) {
        bindText(s, 1, c->wireName, c->wireLength);
        sqlite3_bind_int64(s, 2, start);
        bindText(s, 3, label, strlen(label));
        sqlite3_bind_int64(s, 4, p->onlineMs);
        sqlite3_bind_int64(s, 5, (sqlite3_int64)p->rxBytes);
        sqlite3_bind_int64(s, 6, (sqlite3_int64)p->txBytes);
        sqlite3_bind_int(s, 7, p->counted ? 1 : 0);
        rc = sqlite3_step(s);
        rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
    }
    sqlite3_finalize(s);
    return rc;
}

// Folds the records of table that start after current (left by a clock that was ahead) into
// the current one, then drops them and those that start before oldest.
int foldAndPrune(sqlite3 *db, HistoryPeriod period, int64_t current, int64_t oldest) {
    char sql[700];
    char label[HISTORY_LABEL_SIZE];
    periodLabel(period, current, label, sizeof label);
    snprintf(sql, sizeof sql,
             "INSERT INTO %s(connection, start, label, online_ms, rx, tx, counted) SELECT "
             "connection, ?1, ?2, sum(online_ms), sum(rx), sum(tx), max(counted) FROM %s WHERE "
             "start > ?1 GROUP BY connection ON CONFLICT(connection, start) DO UPDATE SET "
             "online_ms = online_ms + excluded.online_ms, rx = rx + excluded.rx, tx = tx + "
             "excluded.tx, counted = max(counted, excluded.counted)",
             TABLES[period], TABLES[period]);
    sqlite3_stmt *s = NULL;
    int rc = sqlite3_prepare_v2(db, sql, -1, &s, NULL);
    if (rc == SQLITE_OK) {
        sqlite3_bind_int64(s, 1, current);
        bindText(s, 2, label, strlen(label));
        rc = sqlite3_step(s);
        rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
    }
    sqlite3_finalize(s);
    if (rc != SQLITE_OK)
        return rc;
    snprintf(sql, sizeof sql, "DELETE FROM %s WHERE start > ?1 OR start < ?2", TABLES[period]);
    rc = sqlite3_prepare_v2(db, sql, -1, &s, NULL);
    if (rc == SQLITE_OK) {
        sqlite3_bind_int64(s, 1, current);
        sqlite3_bind_int64(s, 2, oldest);
        rc = sqlite3_step(s);
        rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
    }
    sqlite3_finalize(s);
    return rc;
}

// Adds one held change in the open transaction.
int writeEvent(sqlite3 *db, const HeldChange *e) {
    int64_t wallMs = e->wallMs;
    char label[HISTORY_LABEL_SIZE];
    historyChangeLabel(wallMs, label, sizeof label);
    sqlite3_stmt *s = NULL;
    int rc = sqlite3_prepare_v2(db,
                                "INSERT INTO events(time, label, connection, from_state, "
                                "to_state, cause, requester) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                                -1, &s, NULL);
    if (rc == SQLITE_OK) {
        sqlite3_bind_int64(s, 1, wallMs / 1000);
        bindText(s, 2, label, strlen(label));
        bindText(s, 3, e->wireName, e->wireLength);
        bindText(s, 4, e->from, strlen(e->from));
        bindText(s, 5, e->to, strlen(e->to));
        bindText(s, 6, e->cause, strlen(e->cause));
        bindText(s, 7, e->requester, strlen(e->requester));
        rc = sqlite3_step(s);
        rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
    }
    sqlite3_finalize(s);
    return rc;
}

// The start of the local day (or month period: month set) n days (months) before the one of
// starts, at midnight.
int64_t periodsBefore(const PeriodStarts &starts, bool month, int n) {
    time_t t = (time_t)(month ? starts.month : starts.day);
    struct tm local;
    toLocal(t, &local);
    if (month)
        local.tm_mon -= n;
    else
        local.tm_mday -= n;
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    local.tm_isdst = -1;
    return fromLocal(&local);
}

// The whole write in one transaction; an SQLite result code.
int writeAll(HistoryStore *h, int64_t wallMs) {
    sqlite3 *db = h->db;
    int rc = run(db, "BEGIN IMMEDIATE");
    const HistoryBatch *b = &h->pending;
    for (int i = 0; rc == SQLITE_OK && i < b->usageCount; i++) {
        const HeldUsage *c = &b->usage[i];
        for (int k = 0; rc == SQLITE_OK && k < c->pendingCount; k++)
            for (int period = PERIOD_HOUR; rc == SQLITE_OK && period <= PERIOD_MONTH; period++)
                rc = writeRecord(db, (HistoryPeriod)period, c, &c->pending[k]);
    }
    for (int k = 0; rc == SQLITE_OK && k < b->changeCount; k++)
        rc = writeEvent(db, &b->changes[k]);
    PeriodStarts now = historyPeriodStarts(wallMs / 1000, h->settings.monthStartsOn);
    if (rc == SQLITE_OK)
        rc = foldAndPrune(db, PERIOD_HOUR, now.hour, now.hour - (HISTORY_HOURS_KEPT - 1) * 3600);
    if (rc == SQLITE_OK)
        rc = foldAndPrune(db, PERIOD_DAY, now.day,
                          periodsBefore(now, false, h->settings.keepDays - 1));
    if (rc == SQLITE_OK)
        rc = foldAndPrune(db, PERIOD_MONTH, now.month,
                          periodsBefore(now, true, h->settings.keepMonths - 1));
    if (rc == SQLITE_OK) {
        // Changes left in the future by a clock that was ahead are kept: they happened.
        char sql[120];
        snprintf(sql, sizeof sql,
                 "DELETE FROM events WHERE id <= (SELECT max(id) FROM events) - %d",
                 (int)HISTORY_EVENTS_KEPT);
        rc = run(db, sql);
    }
    if (rc == SQLITE_OK)
        rc = run(db, "COMMIT");
    if (rc != SQLITE_OK)
        run(db, "ROLLBACK");
    return rc;
}

// Drops the oldest held change of b, held too long without a database.
void dropOldestChange(HistoryBatch *b) {
    memmove(&b->changes[0], &b->changes[1], sizeof b->changes[0] * (size_t)(b->changeCount - 1));
    b->changeCount--;
    b->changesDropped++;
}

} // namespace

void historySettingsDefault(HistorySettings *settings) {
    memset(settings, 0, sizeof *settings);
    settings->keepDays = 400;
    settings->keepMonths = 120;
    settings->monthStartsOn = 1;
    settings->writeEveryMs = HISTORY_WRITE_MS;
}

void historyInit(HistoryStore *h, const HistorySettings *settings) {
    memset(h, 0, sizeof *h);
    h->settings = *settings;
    if (settings->directory[0] != '\0')
        snprintf(h->path, sizeof h->path, "%.*s/%s",
                 (int)(sizeof h->path - sizeof DATABASE_NAME - 1), settings->directory,
                 DATABASE_NAME);
}

PeriodStarts historyPeriodStarts(int64_t wallSeconds, int monthStartsOn) {
    time_t t = (time_t)wallSeconds;
    struct tm local;
    toLocal(t, &local);
    PeriodStarts starts;
    starts.hour = wallSeconds - local.tm_min * 60 - local.tm_sec;
    struct tm day = local;
    day.tm_hour = day.tm_min = day.tm_sec = 0;
    day.tm_isdst = -1;
    starts.day = fromLocal(&day);
    struct tm month = local;
    if (month.tm_mday < monthStartsOn)
        month.tm_mon -= 1;
    month.tm_mday = monthStartsOn;
    month.tm_hour = month.tm_min = month.tm_sec = 0;
    month.tm_isdst = -1;
    starts.month = fromLocal(&month);
    return starts;
}

int historyOpen(HistoryStore *h, int64_t wallMs) {
    if (h->path[0] == '\0')
        return -1;
    if (h->db != NULL)
        return 0;
    int newer = 0;
    int rc = openOnce(h, &newer);
    if (isDamaged(rc) && moveAside(h, wallMs) == 0)
        rc = openOnce(h, &newer);
    if (newer > 0 && h->failure != FAILURE_OPEN) {
        h->failure = FAILURE_OPEN;
        logLine("history %s: made by a newer linklampd (schema %d, this one knows %d); left "
                "alone, nothing is kept",
                h->path, newer, (int)HISTORY_SCHEMA_VERSION);
    }
    if (rc != SQLITE_OK) {
        noteFailure(h, FAILURE_OPEN, "open it", rc);
        return -1;
    }
    h->opens++;
    if (h->failure == FAILURE_OPEN)
        noteRecovered(h);
    return 0;
}

int historyOpenReader(HistoryStore *h) {
    if (h->path[0] == '\0')
        return -1;
    if (h->db != NULL)
        return 0;
    int rc = sqlite3_open_v2(h->path, &h->db, SQLITE_OPEN_READWRITE, NULL);
    if (rc == SQLITE_OK) {
        // Never a checkpoint (with its syncs) from here, even when this is the last connection
        // to a file that was moved aside; and never a write.
        rc = sqlite3_db_config(h->db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, (int *)NULL);
        if (rc == SQLITE_OK)
            rc = run(h->db, "PRAGMA query_only=1; PRAGMA cache_size=-64");
    }
    if (rc != SQLITE_OK) {
        sqlite3_close(h->db);
        h->db = NULL;
        return -1;
    }
    return 0;
}

void historyCloseConnection(HistoryStore *h) {
    if (h->db != NULL)
        sqlite3_close(h->db);
    h->db = NULL;
}

void historyClose(HistoryStore *h, int64_t wallMs, int64_t monoMs) {
    if (h->db == NULL)
        return;
    historyWrite(h, wallMs, monoMs);
    if (h->db != NULL)
        sqlite3_close(h->db);
    h->db = NULL;
}

void historySample(HistoryStore *h, const UsageSample *samples, int count, int64_t wallMs,
                   int64_t monoMs) {
    for (int i = 0; i < count; i++) {
        const UsageSample *s = &samples[i];
        bool isNew = false;
        FollowedConnection *c = followed(h, s->wireName, s->wireLength, &isNew);
        if (c == NULL)
            continue;
        if (!isNew) {
            int64_t elapsed = monoMs > c->monoMs ? monoMs - c->monoMs : 0;
            int64_t onlineMs = c->up ? elapsed : 0;
            uint64_t rx = 0, tx = 0;
            bool same = c->up && c->counted;
            if (s->up && s->counted) {
                // A counter below the last reading started again (a new interface): all of it is
                // new. Never a guessed wrap-around.
                rx = same && s->rxBytes >= c->rxBytes ? s->rxBytes - c->rxBytes : s->rxBytes;
                tx = same && s->txBytes >= c->txBytes ? s->txBytes - c->txBytes : s->txBytes;
            } else if (s->counted && same) {
                // Gone down since the last sample: the view keeps the counters of its time up,
                // so what it carried since that sample counts (once: it is not up any more).
                rx = s->rxBytes >= c->rxBytes ? s->rxBytes - c->rxBytes : 0;
                tx = s->txBytes >= c->txBytes ? s->txBytes - c->txBytes : 0;
            }
            int64_t wallSpan = wallMs - c->wallMs;
            bool clockSet = wallSpan < 0 || wallSpan - elapsed > CLOCK_SET_MS ||
                            elapsed - wallSpan > CLOCK_SET_MS;
            int64_t from = clockSet ? wallMs : c->wallMs;
            HeldUsage *held = heldUsage(&h->pending, s->wireName, s->wireLength);
            if (held != NULL)
                spread(held, from, wallMs, onlineMs, rx, tx, s->counted && (s->up || same),
                       h->settings.monthStartsOn);
        }
        c->up = s->up;
        c->counted = s->up && s->counted;
        c->rxBytes = c->counted ? s->rxBytes : 0;
        c->txBytes = c->counted ? s->txBytes : 0;
        c->wallMs = wallMs;
        c->monoMs = monoMs;
    }
}

void historyChange(HistoryStore *h, const HistoryChange *change, int64_t wallMs) {
    HistoryBatch *b = &h->pending;
    if (b->changeCount == HISTORY_PENDING_EVENTS)
        dropOldestChange(b);
    HeldChange *e = &b->changes[b->changeCount++];
    copyText(e->wireName, sizeof e->wireName, change->wireName, change->wireLength);
    e->wireLength = strlen(e->wireName);
    copyText(e->from, sizeof e->from, change->from, strlen(change->from));
    copyText(e->to, sizeof e->to, change->to, strlen(change->to));
    copyText(e->cause, sizeof e->cause, change->cause, strlen(change->cause));
    copyText(e->requester, sizeof e->requester, change->requester, strlen(change->requester));
    e->wallMs = wallMs;
}

void historyChangeLabel(int64_t wallMs, char *out, size_t size) {
    formatLocal(wallMs / 1000, LABEL_SECOND, out, size);
}

void historyMergeBatch(HistoryBatch *into, HistoryBatch *from) {
    for (int i = 0; i < from->usageCount; i++) {
        const HeldUsage *u = &from->usage[i];
        HeldUsage *to = heldUsage(into, u->wireName, u->wireLength);
        for (int k = 0; to != NULL && k < u->pendingCount; k++) {
            const PendingUsage *p = &u->pending[k];
            addPending(to, p->starts, p->onlineMs, p->rxBytes, p->txBytes, p->counted);
        }
    }
    for (int k = 0; k < from->changeCount; k++) {
        if (into->changeCount == HISTORY_PENDING_EVENTS)
            dropOldestChange(into);
        into->changes[into->changeCount++] = from->changes[k];
    }
    into->changesDropped += from->changesDropped;
    if (from->lastChangeNumber > into->lastChangeNumber)
        into->lastChangeNumber = from->lastChangeNumber;
    from->usageCount = 0;
    from->changeCount = 0;
    from->changesDropped = 0;
    from->lastChangeNumber = 0;
}

const FollowedConnection *historyFollowed(const HistoryStore *h, const char *wireName,
                                          size_t wireLength) {
    for (int i = 0; i < h->connectionCount; i++) {
        const FollowedConnection *c = &h->connections[i];
        if (c->wireLength == wireLength && memcmp(c->wireName, wireName, wireLength) == 0)
            return c;
    }
    return NULL;
}

bool historyWriteDue(const HistoryStore *h, int64_t monoMs) {
    return !h->writtenOnce || monoMs - h->lastWriteMonoMs >= h->settings.writeEveryMs;
}

int historyWrite(HistoryStore *h, int64_t wallMs, int64_t monoMs) {
    h->lastWriteMonoMs = monoMs;
    h->writtenOnce = true;
    if (h->path[0] == '\0')
        return -1;
    if (h->db == NULL && historyOpen(h, wallMs) != 0)
        return -1;
    // Nothing up and nothing changed: no transaction at all.
    bool pending = h->pending.changeCount > 0;
    for (int i = 0; i < h->pending.usageCount && !pending; i++)
        pending = h->pending.usage[i].pendingCount > 0;
    if (!pending) {
        if (h->pending.lastChangeNumber > h->writtenChangeNumber)
            h->writtenChangeNumber = h->pending.lastChangeNumber; // all of them dropped
        return 0;
    }
    int rc = writeAll(h, wallMs);
    if (isDamaged(rc)) {
        sqlite3_close(h->db);
        h->db = NULL;
        if (moveAside(h, wallMs) == 0 && historyOpen(h, wallMs) == 0)
            rc = writeAll(h, wallMs);
    }
    if (rc != SQLITE_OK) {
        noteFailure(h, FAILURE_WRITE, "write it", rc);
        return -1;
    }
    noteRecovered(h);
    if (h->pending.lastChangeNumber > h->writtenChangeNumber)
        h->writtenChangeNumber = h->pending.lastChangeNumber;
    h->pending.usageCount = 0;
    h->pending.changeCount = 0;
    h->generation++;
    h->writes++;
    return 0;
}

int historyUsageRows(HistoryStore *h, HistoryPeriod period, const char *wireName, size_t wireLength,
                     int offset, UsageRow *rows, int max, int *total) {
    *total = 0;
    if (h->db == NULL)
        return -1;
    char sql[240];
    snprintf(
        sql, sizeof sql,
        "SELECT start, label, online_ms, rx, tx, counted, (SELECT count(*) FROM %s WHERE "
        "connection = ?1) FROM %s WHERE connection = ?1 ORDER BY start DESC LIMIT ?2 OFFSET ?3",
        TABLES[period], TABLES[period]);
    sqlite3_stmt *s = NULL;
    if (sqlite3_prepare_v2(h->db, sql, -1, &s, NULL) != SQLITE_OK)
        return -1;
    bindText(s, 1, wireName, wireLength);
    sqlite3_bind_int(s, 2, max);
    sqlite3_bind_int(s, 3, offset);
    int n = 0, rc;
    while (n < max && (rc = sqlite3_step(s)) == SQLITE_ROW) {
        UsageRow *r = &rows[n++];
        r->start = sqlite3_column_int64(s, 0);
        const char *label = (const char *)sqlite3_column_text(s, 1);
        copyText(r->label, sizeof r->label, label != NULL ? label : "",
                 label != NULL ? strlen(label) : 0);
        r->onlineMs = sqlite3_column_int64(s, 2);
        r->rxBytes = (uint64_t)sqlite3_column_int64(s, 3);
        r->txBytes = (uint64_t)sqlite3_column_int64(s, 4);
        r->counted = sqlite3_column_int(s, 5) != 0;
        *total = sqlite3_column_int(s, 6);
    }
    sqlite3_finalize(s);
    if (n == 0) {
        // Past the last page, or none at all: the count alone.
        snprintf(sql, sizeof sql, "SELECT count(*) FROM %s WHERE connection = ?1", TABLES[period]);
        if (sqlite3_prepare_v2(h->db, sql, -1, &s, NULL) != SQLITE_OK)
            return -1;
        bindText(s, 1, wireName, wireLength);
        if (sqlite3_step(s) == SQLITE_ROW)
            *total = sqlite3_column_int(s, 0);
        sqlite3_finalize(s);
    }
    return n;
}

int historyEventRows(HistoryStore *h, int64_t beforeId, const char *wireName, size_t wireLength,
                     EventRow *rows, int max) {
    if (h->db == NULL)
        return -1;
    sqlite3_stmt *s = NULL;
    if (sqlite3_prepare_v2(h->db,
                           "SELECT id, label, connection, from_state, to_state, cause, requester "
                           "FROM events WHERE (?1 = 0 OR id < ?1) AND (?2 = '' OR connection = "
                           "?2) ORDER BY id DESC LIMIT ?3",
                           -1, &s, NULL) != SQLITE_OK)
        return -1;
    sqlite3_bind_int64(s, 1, beforeId);
    bindText(s, 2, wireName, wireLength);
    sqlite3_bind_int(s, 3, max);
    int n = 0;
    while (n < max && sqlite3_step(s) == SQLITE_ROW) {
        EventRow *r = &rows[n++];
        r->id = sqlite3_column_int64(s, 0);
        char *fields[6] = {r->label, r->wireName, r->from, r->to, r->cause, r->requester};
        size_t sizes[6] = {sizeof r->label, sizeof r->wireName, sizeof r->from,
                           sizeof r->to,    sizeof r->cause,    sizeof r->requester};
        for (int f = 0; f < 6; f++) {
            const char *text = (const char *)sqlite3_column_text(s, f + 1);
            int length = sqlite3_column_bytes(s, f + 1);
            copyText(fields[f], sizes[f], text != NULL ? text : "",
                     text != NULL ? (size_t)length : 0);
        }
    }
    sqlite3_finalize(s);
    return n;
}
