// tests/linklampd/history_writer_test.cpp: the daemon's history writes beside its loop: with a
// write held in its sync (a preloaded library holds fsync and fdatasync while a file says so),
// status, the usage and history words, dial and hang-up are answered, and what came meanwhile
// is written once the sync goes on; at SIGTERM the last sample is written before the exit; and
// the merge of what the loop hands the writer. Runs inside scripts/netns-run.sh only.
#include <sqlite3.h>

#include "linklampd/history_store.h"
#include "net/wire.h"
#include "tests/linklampd/daemon_harness.h"

#ifndef FSYNC_HOLD_PATH
#error FSYNC_HOLD_PATH must name the library that holds fsync
#endif

namespace {

class HistoryWriterTest : public DaemonTest {
  protected:
    TempDir dir, gate;
    // --simulate keeping its history in dir, written at each change and every everySeconds,
    // with limits no case reaches.
    std::vector<std::string> args(const char *everySeconds) {
        return {"--simulate",   "--state-dir",   dir.path,       "--history-every",
                everySeconds,   "--status-from", "127.0.0.1/32", "--control-from",
                "127.0.0.1/32", "--rate",        "1000",         "--burst",
                "1000"};
    }
    // Starts the daemon with the library preloaded, holding syncs while gate/hold exists.
    bool startHeld(const std::vector<std::string> &a) {
        const char *asan = getenv("ASAN_OPTIONS");
        std::string saved = asan != nullptr ? asan : "";
        // The sanitizer's runtime wants to come first; the library only wraps two calls.
        setenv("ASAN_OPTIONS",
               (saved + (saved.empty() ? "" : ":") + "verify_asan_link_order=0").c_str(), 1);
        setenv("LD_PRELOAD", FSYNC_HOLD_PATH, 1);
        setenv("LINKLAMP_FSYNC_HOLD", gate.path.c_str(), 1);
        bool started = daemon.start(a);
        unsetenv("LD_PRELOAD");
        unsetenv("LINKLAMP_FSYNC_HOLD");
        if (asan != nullptr)
            setenv("ASAN_OPTIONS", saved.c_str(), 1);
        else
            unsetenv("ASAN_OPTIONS");
        return started;
    }
    bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }
    // The changes committed to the database file (what the answers show may not be yet), or -1.
    int committedChanges() {
        sqlite3 *db = nullptr;
        int n = -1;
        if (sqlite3_open_v2((dir.path + "/history.sqlite").c_str(), &db, SQLITE_OPEN_READONLY,
                            nullptr) == SQLITE_OK) {
            sqlite3_stmt *s = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT count(*) FROM events", -1, &s, nullptr) ==
                    SQLITE_OK &&
                sqlite3_step(s) == SQLITE_ROW)
                n = sqlite3_column_int(s, 0);
            sqlite3_finalize(s);
        }
        sqlite3_close(db);
        return n;
    }
    // A case that failed with a sync held lets it go before the daemon is stopped.
    void TearDown() override {
        unlink((gate.path + "/hold").c_str());
        DaemonTest::TearDown();
    }
};

TEST_F(HistoryWriterTest, RequestsAreAnsweredWhileAWriteIsHeldInItsSync) {
    ASSERT_TRUE(startHeld(args("60"))) << daemon.log;
    ASSERT_TRUE(daemon.waitForLog("keeping usage per hour", 10000)) << daemon.log;
    // The start's write committed first (the file has its three changes: the answers show
    // them before that), so that the write held below is the dial's.
    int64_t end = nowMs() + 30000;
    while (committedChanges() < 3 && nowMs() < end)
        usleep(50 * 1000);
    ASSERT_EQ(committedChanges(), 3) << daemon.log;
    // From now on every sync waits for the test: the dial's change makes a write.
    gate.file("hold", "");
    std::string reply;
    ASSERT_TRUE(ask("dial ISP" + Z, &reply, "127.0.0.1", "127.0.0.1", 10000)) << daemon.log;
    end = nowMs() + 30000;
    while (!exists(gate.path + "/held") && nowMs() < end)
        usleep(20 * 1000);
    ASSERT_TRUE(exists(gate.path + "/held")) << "no write reached its sync\n" << daemon.log;
    ASSERT_EQ(waitForStatus('1', 10000)[0], '1') << daemon.log;
    // The write is in its sync until hold goes: each request is answered meanwhile.
    struct HeldCase {
        const char *request;
        const char *start; // what the answer starts with
    };
    const HeldCase cases[] = {
        {"connect", ""},
        {"usage h 0 ISP", "usage h 0 "},
        {"history 0", "history "},
        {"hangup ISP", ""},
    };
    for (const HeldCase &c : cases) {
        SCOPED_TRACE(c.request);
        std::string got = answerTo(c.request, "127.0.0.1", 10000);
        EXPECT_NE(got, "(no reply)") << (daemon.pump(100), daemon.log);
        EXPECT_EQ(got.compare(0, strlen(c.start), c.start), 0) << got;
        EXPECT_TRUE(exists(gate.path + "/hold"));
    }
    // The hang-up is carried out while the write waits.
    EXPECT_EQ(waitForStatus('0', 10000)[0], '0');
    EXPECT_TRUE(exists(gate.path + "/hold"));
    // A client that saw the changes in the status finds them in the history at once, each
    // once, newest first, though neither is written yet; a page of them names no cursor into
    // what is not written.
    for (const char *request : {"history 0 ISP", "history 0"}) {
        SCOPED_TRACE(request);
        std::string held = answerTo(request, "127.0.0.1", 10000);
        size_t down = held.find("ISP up down 127.0.0.1"), up = held.find("ISP down up 127.0.0.1");
        EXPECT_NE(down, std::string::npos) << held;
        EXPECT_LT(down, up) << held;
        EXPECT_EQ(held.find("ISP up down 127.0.0.1", down + 1), std::string::npos) << held;
        EXPECT_EQ(held.find("ISP down up 127.0.0.1", up + 1), std::string::npos) << held;
        EXPECT_EQ(held.compare(0, 10, "history 0\n"), 0) << held;
    }
    EXPECT_TRUE(exists(gate.path + "/hold"));
    ASSERT_EQ(unlink((gate.path + "/hold").c_str()), 0);
    // What came while the write was held is written after it, and shown once: after the stop
    // the next start reads it from the file.
    EXPECT_EQ(daemon.stop(), 0);
    EXPECT_EQ(occurrences(daemon.log, "cannot write it"), 0u) << daemon.log;
    Daemon again;
    ASSERT_TRUE(again.start(args("60"))) << again.log;
    std::string history = answerTo("history 0 ISP");
    size_t down = history.find("ISP up down 127.0.0.1"), up = history.find("ISP down up 127.0.0.1");
    EXPECT_NE(down, std::string::npos) << history;
    EXPECT_NE(up, std::string::npos) << history;
    EXPECT_EQ(history.find("ISP up down 127.0.0.1", down + 1), std::string::npos) << history;
    again.stop();
}

TEST_F(HistoryWriterTest, SigtermWritesTheLastSampleBeforeTheExit) {
    // No write by the minute within the case: the start, the dial's change, and the stop.
    ASSERT_TRUE(daemon.start(args("60"))) << daemon.log;
    std::string reply;
    ASSERT_TRUE(ask("dial ISP" + Z, &reply, "127.0.0.1", "127.0.0.1", 10000));
    ASSERT_EQ(waitForStatus('1', 10000)[0], '1');
    int64_t upAt = nowMs();
    waitForAnswer("history 0 ISP", "ISP down up", 10000, 100);
    // Up for 3 s, with nothing written meanwhile.
    EXPECT_TRUE(staysFor([] { return status()[0] == '1'; }, 3000, 500));
    long before = -1;
    {
        std::string usage = answerTo("usage h 0 ISP");
        size_t line = usage.find('\n'), space = usage.find(' ', line + 1);
        if (line != std::string::npos && space != std::string::npos)
            before = strtol(usage.c_str() + space + 1, nullptr, 10);
    }
    EXPECT_LT(before, 2) << "written before the stop";
    EXPECT_EQ(daemon.stop(), 0) << daemon.log;
    int64_t stoppedAt = nowMs();
    EXPECT_NE(daemon.log.find("closed after "), std::string::npos) << daemon.log;

    sqlite3 *db = nullptr;
    ASSERT_EQ(
        sqlite3_open_v2((dir.path + "/history.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
        SQLITE_OK);
    sqlite3_stmt *s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT sum(online_ms) FROM hours WHERE connection = 'ISP'",
                                 -1, &s, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    int64_t onlineMs = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    sqlite3_close(db);
    // All the time up, up to the stop: written at the stop alone.
    EXPECT_GE(onlineMs, 3000 - 200) << daemon.log;
    EXPECT_LE(onlineMs, stoppedAt - upAt + 1000);
}

// The mailbox's merge: usage of the same connection and hour added, another connection kept
// apart, changes in their order, and past the limit the oldest dropped and counted.
TEST(HistoryMergeBatch, UsageAddsUpAndChangesKeepTheirOrderUpToTheLimit) {
    static HistoryStore from, into;
    HistorySettings settings;
    historySettingsDefault(&settings);
    historyInit(&from, &settings);
    historyInit(&into, &settings);
    struct MergeCase {
        const char *what;
        int changesBefore, changesPosted; // held in into; posted in from
        int held;                         // held after the merge
        const char *oldest;               // the cause of the oldest held
        uint64_t dropped;
    };
    const MergeCase cases[] = {
        {"both within the limit", 3, 4, 7, "into 0", 0},
        {"exactly at the limit", 30, 2, HISTORY_PENDING_EVENTS, "into 0", 0},
        {"past it: the oldest go", 30, 5, HISTORY_PENDING_EVENTS, "into 3", 3},
        {"more posted than the limit", 0, 40, HISTORY_PENDING_EVENTS, "from 8", 8},
    };
    for (const MergeCase &c : cases) {
        SCOPED_TRACE(c.what);
        historyInit(&from, &settings);
        historyInit(&into, &settings);
        for (int k = 0; k < c.changesBefore; k++) {
            std::string cause = "into " + std::to_string(k);
            HistoryChange change = {"ISP", 3, "down", "up", cause.c_str(), ""};
            historyChange(&into, &change, k);
        }
        uint64_t droppedBefore = from.pending.changesDropped;
        for (int k = 0; k < c.changesPosted; k++) {
            std::string cause = "from " + std::to_string(k);
            HistoryChange change = {"ISP", 3, "up", "down", cause.c_str(), ""};
            historyChange(&from, &change, 100 + k);
        }
        historyMergeBatch(&into.pending, &from.pending);
        EXPECT_EQ(into.pending.changeCount, c.held);
        EXPECT_STREQ(into.pending.changes[0].cause, c.oldest);
        std::string newest = "from " + std::to_string(c.changesPosted - 1);
        EXPECT_STREQ(into.pending.changes[into.pending.changeCount - 1].cause, newest.c_str());
        EXPECT_EQ(into.pending.changesDropped - droppedBefore, c.dropped);
        EXPECT_EQ(from.pending.changeCount, 0);
        EXPECT_EQ(from.pending.changesDropped, 0u);
    }
    // Usage: a minute of ISP in each batch for the same hour, and one of DSL.
    historyInit(&from, &settings);
    historyInit(&into, &settings);
    const int64_t hour = 1799056800; // an hour's start (UTC)
    UsageSample isp = {"ISP", 3, true, true, 0, 0}, dsl = {"DSL", 3, true, true, 0, 0};
    historySample(&into, &isp, 1, hour * 1000, 0);
    historySample(&from, &isp, 1, hour * 1000, 0);
    historySample(&from, &dsl, 1, hour * 1000, 0);
    isp.rxBytes = 100;
    dsl.rxBytes = 7;
    historySample(&into, &isp, 1, (hour + 60) * 1000, 60000);
    historySample(&from, &isp, 1, (hour + 60) * 1000, 60000);
    historySample(&from, &dsl, 1, (hour + 60) * 1000, 60000);
    historyMergeBatch(&into.pending, &from.pending);
    ASSERT_EQ(into.pending.usageCount, 2);
    EXPECT_EQ(into.pending.usage[0].pendingCount, 1);
    EXPECT_EQ(into.pending.usage[0].pending[0].onlineMs, 120000);
    EXPECT_EQ(into.pending.usage[0].pending[0].rxBytes, 200u);
    EXPECT_STREQ(into.pending.usage[1].wireName, "DSL");
    EXPECT_EQ(into.pending.usage[1].pending[0].rxBytes, 7u);
    EXPECT_EQ(from.pending.usageCount, 0);
}

} // namespace
