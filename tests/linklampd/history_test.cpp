// tests/linklampd/history_test.cpp: the history store with a clock the test drives: local hours,
// days and months (month_starts_on, daylight saving), a clock set ahead and back, counters that
// start again, the schema's migration, a damaged file, and the pages of the usage and history
// words.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <sqlite3.h>

#include <fstream>
#include <string>
#include <vector>

#include "linklampd/history_answers.h"
#include "linklampd/history_store.h"

namespace {

struct TempDir {
    std::string path;
    TempDir() {
        char pattern[] = "/tmp/linklampd-history.XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() {
        std::string command = "rm -rf '" + path + "'";
        if (system(command.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", path.c_str());
    }
};

// The time zone for one case, set back to UTC at its end.
struct Zone {
    explicit Zone(const char *tz) {
        setenv("TZ", tz, 1);
        tzset();
    }
    ~Zone() {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

// Seconds since the epoch of a UTC time "YYYY-MM-DDTHH:MM:SS".
int64_t utc(const char *text) {
    struct tm t;
    memset(&t, 0, sizeof t);
    sscanf(text, "%d-%d-%dT%d:%d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
           &t.tm_sec);
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    return (int64_t)timegm(&t);
}

// A store in its own scratch directory.
struct Store {
    TempDir dir;
    HistoryStore h;
    explicit Store(int monthStartsOn = 1) {
        HistorySettings s;
        historySettingsDefault(&s);
        snprintf(s.directory, sizeof s.directory, "%s", dir.path.c_str());
        s.monthStartsOn = monthStartsOn;
        historyInit(&h, &s);
    }
    ~Store() {
        if (h.db != NULL)
            sqlite3_close(h.db);
    }
    // One sample of the connection "ISP" at wall seconds / monotonic seconds, then a write.
    void sample(int64_t wall, int64_t mono, bool up, uint64_t rx = 0, uint64_t tx = 0,
                bool counted = false) {
        UsageSample s = {"ISP", 3, up, counted, rx, tx};
        historySample(&h, &s, 1, wall * 1000, mono * 1000);
        ASSERT_EQ(historyWrite(&h, wall * 1000, mono * 1000), 0);
    }
    // The records of period as "LABEL SECONDS RX TX", newest first.
    std::vector<std::string> rows(HistoryPeriod period) {
        UsageRow r[64];
        int total = 0;
        int n = historyUsageRows(&h, period, "ISP", 3, 0, r, 64, &total);
        std::vector<std::string> out;
        for (int k = 0; k < n; k++) {
            char line[128];
            snprintf(line, sizeof line, "%s %lld %llu %llu", r[k].label,
                     (long long)(r[k].onlineMs / 1000), (unsigned long long)r[k].rxBytes,
                     (unsigned long long)r[k].txBytes);
            out.push_back(line);
        }
        return out;
    }
};

typedef std::vector<std::string> Rows;

struct BoundaryCase {
    const char *what;
    const char *tz;
    int monthStartsOn;
    const char *first; // UTC; the connection is up from here for 60 s
    Rows hours, days, months;
};

TEST(HistoryStore, TimeIsSplitAtLocalHourDayAndMonthBoundaries) {
    const BoundaryCase cases[] = {
        {"midnight in UTC",
         "UTC",
         1,
         "2027-01-04T23:59:30",
         {"2027-01-05T00:00+0000 30 0 0", "2027-01-04T23:00+0000 30 0 0"},
         {"2027-01-05 30 0 0", "2027-01-04 30 0 0"},
         {"2027-01-01 60 0 0"}},
        {"the end of a month",
         "UTC",
         1,
         "2027-01-31T23:59:30",
         {"2027-02-01T00:00+0000 30 0 0", "2027-01-31T23:00+0000 30 0 0"},
         {"2027-02-01 30 0 0", "2027-01-31 30 0 0"},
         {"2027-02-01 30 0 0", "2027-01-01 30 0 0"}},
        {"months from the 15th",
         "UTC",
         15,
         "2027-01-14T23:59:30",
         {"2027-01-15T00:00+0000 30 0 0", "2027-01-14T23:00+0000 30 0 0"},
         {"2027-01-15 30 0 0", "2027-01-14 30 0 0"},
         {"2027-01-15 30 0 0", "2026-12-15 30 0 0"}},
        {"months from the 28th, in local time",
         "Europe/Berlin",
         28,
         "2027-02-27T22:59:30",
         {"2027-02-28T00:00+0100 30 0 0", "2027-02-27T23:00+0100 30 0 0"},
         {"2027-02-28 30 0 0", "2027-02-27 30 0 0"},
         {"2027-02-28 30 0 0", "2027-01-28 30 0 0"}},
        {"clocks go forward: 02:00 is 03:00",
         "Europe/Berlin",
         1,
         "2027-03-28T00:59:30",
         {"2027-03-28T03:00+0200 30 0 0", "2027-03-28T01:00+0100 30 0 0"},
         {"2027-03-28 60 0 0"},
         {"2027-03-01 60 0 0"}},
        {"clocks go back: 02:00 twice, two records",
         "Europe/Berlin",
         1,
         "2027-10-31T00:59:30",
         {"2027-10-31T02:00+0100 30 0 0", "2027-10-31T02:00+0200 30 0 0"},
         {"2027-10-31 60 0 0"},
         {"2027-10-01 60 0 0"}},
    };
    for (const BoundaryCase &c : cases) {
        SCOPED_TRACE(c.what);
        Zone zone(c.tz);
        Store s(c.monthStartsOn);
        int64_t t = utc(c.first);
        s.sample(t, 1000, true);
        s.sample(t + 60, 1060, true);
        EXPECT_EQ(s.rows(PERIOD_HOUR), c.hours);
        EXPECT_EQ(s.rows(PERIOD_DAY), c.days);
        EXPECT_EQ(s.rows(PERIOD_MONTH), c.months);
    }
}

TEST(HistoryStore, OnlyUpTimeCountsAndNothingIsWrittenForADownConnection) {
    Zone zone("UTC");
    Store s;
    int64_t t = utc("2027-01-04T10:00:00");
    s.sample(t, 0, false);
    s.sample(t + 600, 600, false);
    EXPECT_TRUE(s.rows(PERIOD_HOUR).empty());
    EXPECT_EQ(s.h.writes, 0u);    // nothing up, nothing changed: no transaction
    s.sample(t + 900, 900, true); // came up: the time before was down
    s.sample(t + 960, 960, true);
    s.sample(t + 1000, 1000, false); // went down: the time before was up
    s.sample(t + 1200, 1200, false);
    EXPECT_EQ(s.rows(PERIOD_HOUR), Rows({"2027-01-04T10:00+0000 100 0 0"}));
    EXPECT_EQ(s.h.writes, 2u); // the minute up, and the 40 s up to the change
}

TEST(HistoryStore, CountersThatStartAgainAreSummedAndNeverGuessedAsWrapped) {
    Zone zone("UTC");
    Store s;
    int64_t t = utc("2027-01-04T10:00:00");
    // Already up with 1000 bytes when first seen: counted before (by the run before a restart).
    s.sample(t, 0, true, 1000, 100, true);
    s.sample(t + 60, 60, true, 5000, 200, true); // +4000, +100
    s.sample(t + 120, 120, true, 300, 50, true); // the interface came again: +300, +50
    s.sample(t + 180, 180, true, 800, 70, true); // +500, +20
    s.sample(t + 240, 240, false, 0, 0, false);  // down: nothing more
    s.sample(t + 300, 300, true, 40, 4, true);   // up again from 0: +40, +4
    EXPECT_EQ(s.rows(PERIOD_HOUR), Rows({"2027-01-04T10:00+0000 240 4840 174"}));
    EXPECT_EQ(s.rows(PERIOD_MONTH), Rows({"2027-01-01 240 4840 174"}));
}

// At a hang-up the connection's view keeps the counters of its last time up: what it carried
// since the last sample while up counts, once, and later samples while down add nothing.
TEST(HistoryStore, TheTrafficUpToAHangUpCountsOnce) {
    Zone zone("UTC");
    Store s;
    int64_t t = utc("2027-01-04T10:00:00");
    s.sample(t, 0, true, 0, 0, true);
    s.sample(t + 60, 60, true, 1000, 100, true);    // +1000, +100
    s.sample(t + 90, 90, false, 1500, 130, true);   // hung up: +500, +30 since the last sample
    s.sample(t + 150, 150, false, 1500, 130, true); // still down: nothing
    s.sample(t + 200, 200, true, 0, 0, true);       // up again, counted from 0
    s.sample(t + 260, 260, true, 70, 7, true);      // +70, +7
    EXPECT_EQ(s.rows(PERIOD_HOUR), Rows({"2027-01-04T10:00+0000 150 1570 137"}));
}

TEST(HistoryStore, AClockSetAMonthAheadAndBackLeavesNoRecordInTheFutureAndNoNegativeTime) {
    Zone zone("UTC");
    Store s;
    int64_t t = utc("2027-01-04T10:10:00");
    int64_t ahead = 31 * 86400;
    s.sample(t, 0, true, 0, 0, true);
    s.sample(t + 60, 60, true, 100, 0, true);
    s.sample(t + ahead + 120, 120, true, 200, 0, true); // the clock set a month ahead
    s.sample(t + ahead + 180, 180, true, 300, 0, true);
    EXPECT_EQ(s.rows(PERIOD_MONTH).size(), 2u);
    s.sample(t + 240, 240, true, 400, 0, true);  // and back
    s.sample(t - 3600, 300, true, 500, 0, true); // set back an hour more: 60 s, not -3540 s
    s.sample(t - 3600 + 60, 360, true, 600, 0, true);
    // Everything is in the periods of now: nothing stuck in the future, nothing lost; but the
    // hour before the clock went ahead was more than 48 hours old then, and went.
    EXPECT_EQ(s.rows(PERIOD_HOUR), Rows({"2027-01-04T09:00+0000 300 500 0"}));
    EXPECT_EQ(s.rows(PERIOD_DAY), Rows({"2027-01-04 360 600 0"}));
    EXPECT_EQ(s.rows(PERIOD_MONTH), Rows({"2027-01-01 360 600 0"}));
}

TEST(HistoryStore, RecordsPastTheirKeepAreDropped) {
    Zone zone("UTC");
    Store s;
    s.h.settings.keepDays = 3;
    s.h.settings.keepMonths = 2;
    int64_t t = utc("2027-01-04T10:00:00");
    int64_t mono = 0;
    for (int day = 0; day < 70; day++) {
        int64_t at = t + (int64_t)day * 86400;
        s.sample(at, mono, true);
        s.sample(at + 60, mono + 60, true);
        s.sample(at + 61, mono + 61, false); // down until the next day
        mono += 100;
    }
    EXPECT_EQ(s.rows(PERIOD_DAY),
              Rows({"2027-03-14 61 0 0", "2027-03-13 61 0 0", "2027-03-12 61 0 0"}));
    EXPECT_EQ(s.rows(PERIOD_MONTH).size(), 2u);
    EXPECT_EQ(s.rows(PERIOD_HOUR).size(), 2u); // the last 48 hours hold two days' records
}

TEST(HistoryStore, TheLastThousandChangesAreKeptNewestFirst) {
    Zone zone("UTC");
    Store s;
    int64_t t = utc("2027-01-04T10:00:00");
    for (int k = 0; k < 1005; k++) {
        HistoryChange c = {"ISP",        3, k % 2 ? "up" : "down", k % 2 ? "down" : "up",
                           "on its own", ""};
        historyChange(&s.h, &c, (t + k) * 1000);
        if (k % 20 == 19 || k == 1004) {
            ASSERT_EQ(historyWrite(&s.h, (t + k) * 1000, k * 1000), 0);
        }
    }
    EventRow rows[3];
    ASSERT_EQ(historyEventRows(&s.h, 0, "", 0, rows, 3), 3);
    EXPECT_STREQ(rows[0].label, "2027-01-04T10:16:44+0000");
    EXPECT_EQ(rows[0].id, 1005);
    int64_t oldest = 0, count = 0;
    for (int64_t before = 0;; before = oldest) {
        EventRow page[100];
        int n = historyEventRows(&s.h, before, "ISP", 3, page, 100);
        if (n <= 0)
            break;
        count += n;
        oldest = page[n - 1].id;
    }
    EXPECT_EQ(count, 1000);
    EXPECT_EQ(oldest, 6);
}

TEST(HistoryStore, AVersionOneFileIsMigratedWithItsRecords) {
    Zone zone("UTC");
    Store s;
    std::string path = s.dir.path + "/history.sqlite";
    sqlite3 *db = NULL;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const char *v1 =
        "CREATE TABLE hours(connection TEXT NOT NULL, start INTEGER NOT NULL, label TEXT NOT "
        "NULL, online_ms INTEGER NOT NULL, rx INTEGER NOT NULL, tx INTEGER NOT NULL, PRIMARY "
        "KEY(connection, start)) WITHOUT ROWID;"
        "CREATE TABLE days(connection TEXT NOT NULL, start INTEGER NOT NULL, label TEXT NOT "
        "NULL, online_ms INTEGER NOT NULL, rx INTEGER NOT NULL, tx INTEGER NOT NULL, PRIMARY "
        "KEY(connection, start)) WITHOUT ROWID;"
        "CREATE TABLE months(connection TEXT NOT NULL, start INTEGER NOT NULL, label TEXT NOT "
        "NULL, online_ms INTEGER NOT NULL, rx INTEGER NOT NULL, tx INTEGER NOT NULL, PRIMARY "
        "KEY(connection, start)) WITHOUT ROWID;"
        "CREATE TABLE events(id INTEGER PRIMARY KEY AUTOINCREMENT, time INTEGER NOT NULL, label "
        "TEXT NOT NULL, connection TEXT NOT NULL, from_state TEXT NOT NULL, to_state TEXT NOT "
        "NULL, cause TEXT NOT NULL, requester TEXT NOT NULL);"
        "INSERT INTO days VALUES('ISP', 1799020800, '2027-01-04', 5000, 10, 20);"
        "PRAGMA user_version=1;";
    ASSERT_EQ(sqlite3_exec(db, v1, NULL, NULL, NULL), SQLITE_OK);
    sqlite3_close(db);
    ASSERT_EQ(historyOpen(&s.h, utc("2027-01-04T12:00:00") * 1000), 0);
    EXPECT_EQ(s.rows(PERIOD_DAY), Rows({"2027-01-04 5 10 20"}));
    s.sample(utc("2027-01-04T12:00:00"), 0, true, 0, 0, true);
    s.sample(utc("2027-01-04T12:01:00"), 60, true, 1, 2, true);
    EXPECT_EQ(s.rows(PERIOD_DAY), Rows({"2027-01-04 65 11 22"}));
    sqlite3_stmt *st = NULL;
    ASSERT_EQ(sqlite3_prepare_v2(s.h.db, "PRAGMA user_version", -1, &st, NULL), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), HISTORY_SCHEMA_VERSION);
    sqlite3_finalize(st);
}

TEST(HistoryStore, AFileOfANewerVersionIsLeftAlone) {
    Store s;
    std::string path = s.dir.path + "/history.sqlite";
    sqlite3 *db = NULL;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE x(y); PRAGMA user_version=99;", NULL, NULL, NULL),
              SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(historyOpen(&s.h, 0), -1);
    EXPECT_EQ(historyWrite(&s.h, 0, 0), -1);
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt *st = NULL;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, NULL), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 99);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

TEST(HistoryStore, ADamagedFileIsMovedAsideAndANewOneStarted) {
    Zone zone("UTC");
    Store s;
    std::string path = s.dir.path + "/history.sqlite";
    std::ofstream(path) << std::string(8192, 'x');
    int64_t t = utc("2027-01-04T10:00:00");
    ASSERT_EQ(historyOpen(&s.h, t * 1000), 0);
    s.sample(t, 0, true);
    s.sample(t + 60, 60, true);
    EXPECT_EQ(s.rows(PERIOD_HOUR), Rows({"2027-01-04T10:00+0000 60 0 0"}));
    std::ifstream aside(path + ".corrupt-20270104T100000");
    EXPECT_TRUE(aside.good());
}

TEST(HistoryStore, WhatCannotBeWrittenIsKeptForTheNextWrite) {
    Zone zone("UTC");
    Store s;
    std::string directory = s.dir.path;
    snprintf(s.h.path, sizeof s.h.path, "%s/missing/history.sqlite", directory.c_str());
    int64_t t = utc("2027-01-04T10:00:00");
    UsageSample up = {"ISP", 3, true, false, 0, 0};
    historySample(&s.h, &up, 1, t * 1000, 0);
    historySample(&s.h, &up, 1, (t + 60) * 1000, 60000);
    HistoryChange c = {"ISP", 3, "down", "up", "dialled by 127.0.0.1:4000", "127.0.0.1:4000"};
    historyChange(&s.h, &c, t * 1000);
    EXPECT_EQ(historyWrite(&s.h, (t + 60) * 1000, 60000), -1);
    EXPECT_EQ(s.h.failure, FAILURE_OPEN);
    ASSERT_EQ(mkdir((directory + "/missing").c_str(), 0700), 0);
    EXPECT_EQ(historyWrite(&s.h, (t + 61) * 1000, 61000), 0);
    EXPECT_EQ(s.h.failure, FAILURE_NONE);
    EXPECT_EQ(s.rows(PERIOD_HOUR), Rows({"2027-01-04T10:00+0000 60 0 0"}));
    EventRow row;
    ASSERT_EQ(historyEventRows(&s.h, 0, "", 0, &row, 1), 1);
    EXPECT_STREQ(row.cause, "dialled by 127.0.0.1:4000");
}

TEST(HistoryStore, ALockedDatabaseHoldsTheWritesUntilItIsFree) {
    Zone zone("UTC");
    Store s;
    int64_t t = utc("2027-01-04T10:00:00");
    ASSERT_EQ(historyOpen(&s.h, t * 1000), 0);
    sqlite3 *other = NULL;
    ASSERT_EQ(sqlite3_open((s.dir.path + "/history.sqlite").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", NULL, NULL, NULL), SQLITE_OK);
    UsageSample up = {"ISP", 3, true, false, 0, 0};
    for (int k = 0; k <= 3; k++) {
        historySample(&s.h, &up, 1, (t + 60 * k) * 1000, 60000 * k);
        EXPECT_EQ(historyWrite(&s.h, (t + 60 * k) * 1000, 60000 * k), k == 0 ? 0 : -1);
    }
    EXPECT_EQ(s.h.failure, FAILURE_WRITE); // logged once, at the first
    ASSERT_EQ(sqlite3_exec(other, "COMMIT", NULL, NULL, NULL), SQLITE_OK);
    sqlite3_close(other);
    EXPECT_EQ(historyWrite(&s.h, (t + 200) * 1000, 200000), 0);
    EXPECT_EQ(s.h.failure, FAILURE_NONE);
    EXPECT_EQ(s.rows(PERIOD_HOUR), Rows({"2027-01-04T10:00+0000 180 0 0"}));
}

// The usage and history answers: the exact bytes, every page within one datagram, and what a
// request that cannot be read gets.
TEST(HistoryAnswers, ExactBytesPagesAndTheLimit) {
    Zone zone("UTC");
    Store s;
    char out[RECEIVE_LIMIT];
    std::string off(out, formatUsageAnswer(&s.h, "d 0 ISP", 7, out, sizeof out));
    EXPECT_EQ(off, "usage off\n");
    ASSERT_EQ(historyOpen(&s.h, 0), 0);
    int64_t t = utc("2027-01-04T10:00:00");
    s.sample(t, 0, true, 0, 0, true);
    s.sample(t + 90, 90, true, 1234, 56, true);
    HistoryChange c = {"ISP", 3, "down", "up", "dialled by 127.0.0.1:4000", "127.0.0.1:4000"};
    historyChange(&s.h, &c, (t + 5) * 1000);
    ASSERT_EQ(historyWrite(&s.h, (t + 90) * 1000, 90000), 0);
    struct AnswerCase {
        bool usage;
        std::string request, answer;
    };
    const AnswerCase cases[] = {
        {true, "h 0 ISP", "usage h 0 1\n2027-01-04T10:00+0000 90 1234 56\n"},
        {true, "d 0 ISP", "usage d 0 1\n2027-01-04 90 1234 56\n"},
        {true, "m 0 ISP", "usage m 0 1\n2027-01-01 90 1234 56\n"},
        {true, "m 1 ISP", "usage m 1 1\n"},
        {true, "d 0 Nobody", "usage d 0 0\n"},
        {true, "x 0 ISP", "usage ?\n"},
        {true, "d ISP", "usage ?\n"},
        {true, "d 0 ", "usage ?\n"},
        {true, "d 0", "usage ?\n"},
        {true, "", "usage ?\n"},
        {true, "d 99999999 ISP", "usage ?\n"},
        {false, "0",
         "history 0\n2027-01-04T10:00:05+0000 ISP down up 127.0.0.1:4000 dialled by "
         "127.0.0.1:4000\n"},
        {false, "0 ISP",
         "history 0\n2027-01-04T10:00:05+0000 ISP down up 127.0.0.1:4000 "
         "dialled by 127.0.0.1:4000\n"},
        {false, "0 Nobody", "history 0\n"},
        {false, "1", "history 0\n"},
        {false, "", "history ?\n"},
        {false, "x", "history ?\n"},
        {false, "0 ", "history ?\n"},
    };
    for (const AnswerCase &a : cases) {
        SCOPED_TRACE(a.request);
        size_t n =
            a.usage
                ? formatUsageAnswer(&s.h, a.request.data(), a.request.size(), out, sizeof out)
                : formatHistoryAnswer(&s.h, a.request.data(), a.request.size(), out, sizeof out);
        EXPECT_EQ(std::string(out, n), a.answer);
    }
}

TEST(HistoryAnswers, TheLongestNamesAndFullestRecordsFitAndPagesReadBackWhole) {
    Zone zone("UTC");
    Store s;
    ASSERT_EQ(historyOpen(&s.h, 0), 0);
    std::string name(255, 'N');
    int64_t t = utc("2027-01-04T10:00:00");
    int64_t mono = 0;
    for (int day = 0; day < 30; day++) {
        UsageSample a = {name.c_str(), name.size(), true, true, 0, 0};
        UsageSample b = {name.c_str(),
                         name.size(),
                         true,
                         true,
                         18446744073709551615ull / 4,
                         18446744073709551615ull / 4};
        historySample(&s.h, &a, 1, (t + day * 86400) * 1000, mono * 1000);
        historySample(&s.h, &b, 1, (t + day * 86400 + 60) * 1000, (mono + 60) * 1000);
        UsageSample down = {name.c_str(), name.size(), false, false, 0, 0};
        historySample(&s.h, &down, 1, (t + day * 86400 + 61) * 1000, (mono + 61) * 1000);
        HistoryChange c = {
            name.c_str(),           name.size(), "down", "up", "dialled by 255.255.255.255:65535",
            "255.255.255.255:65535"};
        historyChange(&s.h, &c, (t + day * 86400) * 1000);
        ASSERT_EQ(historyWrite(&s.h, (t + day * 86400 + 61) * 1000, (mono + 61) * 1000), 0);
        mono += 100;
    }
    char out[RECEIVE_LIMIT];
    int rows = 0;
    for (int page = 0; page < 3; page++) {
        std::string request = "d " + std::to_string(page) + " " + name;
        size_t n = formatUsageAnswer(&s.h, request.data(), request.size(), out, sizeof out);
        ASSERT_LE(n, (size_t)RECEIVE_LIMIT);
        std::string answer(out, n);
        std::string head = "usage d " + std::to_string(page) + " 2\n";
        ASSERT_EQ(answer.compare(0, head.size(), head), 0) << answer;
        for (char ch : answer)
            rows += ch == '\n';
        rows--;
    }
    EXPECT_EQ(rows, 30);
    int events = 0;
    std::string before = "0";
    for (int page = 0; page < 40; page++) {
        std::string request = before + " " + name;
        size_t n = formatHistoryAnswer(&s.h, request.data(), request.size(), out, sizeof out);
        ASSERT_LE(n, (size_t)RECEIVE_LIMIT);
        std::string answer(out, n);
        ASSERT_EQ(answer.compare(0, 8, "history "), 0);
        size_t lineEnd = answer.find('\n');
        before = answer.substr(8, lineEnd - 8);
        for (size_t at = lineEnd + 1; at < answer.size(); at = answer.find('\n', at) + 1)
            events++;
        if (before == "0")
            break;
    }
    EXPECT_EQ(events, 30);
}

} // namespace
