// tests/poller/poller_test.cpp: the poller's outcome and state tables, driven by the scripted
// gateway over real UDP, with the fast interval wait so that no test sleeps out an interval.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "app/monitor_state.h"
#include "net/poller.h"
#include "net/poller_effects.h"
#include "tests/support/diag_record.h"
#include "tests/support/gateway_process.h"
#include "tests/support/interval_wait_fast.h"
#include "tests/support/poller_effects_record.h"
#include "tests/support/test_state.h"

namespace {

// Runs pollerMain against a scripted gateway and compares the recorded effects, interval waits and
// requests with expected lists. Most tests queue replies and call runCycles, which runs the poller
// on the test's own thread until a set number of waits has passed; the later ones start it on a
// thread of its own to check stopping and restarting. Everything passes through the global
// monitor, which SetUp resets, so a test that starts a thread has to see it ended before it
// returns. One gateway process serves a whole suite, and each test counts its requests from
// firstRequest on.
const char GATEWAY[] = "127.0.0.40";

// The helpers and constants down to DISABLE build expected entries in the recorder's layout: the
// kind, then a text (the icon for a tray entry), then the tip, left empty where the kind has none.
RecordedEffect status(const std::string &text) {
    return {"status", text, ""};
}
RecordedEffect tray(const char *icon, const std::string &tip) {
    return {"tray", icon, tip};
}
RecordedEffect add(const std::string &entry) {
    return {"add", entry, ""};
}
const RecordedEffect CLEAR = {"clear", "", ""};
const RecordedEffect DISABLE = {"disable", "", ""};

class PollerTest : public ::testing::Test {
  protected:
    // Runs once per suite, not per test, so the gateway process and its list of requests outlive
    // the single test.
    static void SetUpTestSuite() { gateway = new GatewayProcess({GATEWAY}); }
    static void TearDownTestSuite() {
        delete gateway;
        gateway = nullptr;
    }
    void SetUp() override {
        resetMonitorForTest();
        copyText(monitor.gateway, sizeof monitor.gateway, GATEWAY);
        gateway->command(std::string("clear ") + GATEWAY);
        // Silence is the standing answer, so a cycle that finds no queued reply left ends in a
        // time-out. Tests rely on this when they run more cycles than they queue replies.
        gateway->command(std::string("set ") + GATEWAY + " silence");
        // The list still holds the requests of earlier tests; this index marks where those of the
        // present test begin.
        firstRequest = gateway->requests().size();
    }
    // Queues one answer per text, in order; texts are the datagrams' bytes.
    void queueReplies(std::initializer_list<std::string> replies) {
        for (const std::string &r : replies)
            gateway->command(std::string("queue ") + GATEWAY + " reply " + escapeForReply(r));
    }
    // Runs the poller on this thread for exactly `cycles` cycles.
    void runCycles(int cycles) {
        // The stop has to be arranged first: pollerMain runs on this thread and nothing else would
        // make it return. Each cycle ends in one interval wait, so counting waits counts cycles.
        stopPollerAfterWaits(cycles);
        EXPECT_EQ(pollerMain(nullptr), 0u);
        monitor.stopRequested = false; // as the restart does once the poller has ended
    }
    // The requests of this test, as their bytes.
    std::vector<std::string> requestsSent() {
        // Gives the gateway up to a second to report the first request. The result is not checked,
        // because a test that expects no request at all also comes through here and should get an
        // empty list.
        gateway->waitForRequests(firstRequest + 1, 1.0);
        std::vector<std::string> sent;
        std::vector<GatewayRequest> all = gateway->requests();
        for (size_t i = firstRequest; i < all.size(); i++)
            sent.push_back(all[i].bytes);
        return sent;
    }
    static GatewayProcess *gateway;
    size_t firstRequest = 0;
};

GatewayProcess *PollerTest::gateway = nullptr;

// One reply acted on from a given state: the effects, in order, and the state afterwards.
struct ReplyCase {
    const char *name;
    TrayState before;
    bool dialing;
    // Put into monitor.pendingCommand before the cycle. It shows up in the busy texts, not in the
    // request, which is "connect" in each case.
    const char *pendingCommand;
    std::string reply;
    std::vector<RecordedEffect> effects;
    TrayState after;
    // 1 after a busy reply that started from a count of 0, and 0 after the other replies.
    int32_t busyCount;
    // The length of the wait that follows the reply; 4321 means the reply left the interval as the
    // test had set it.
    uint32_t interval;
};

class PollerReplyTest : public PollerTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(PollerReplyTest, ActsOnTheReplyByTheOutcomeTable) {
    const ReplyCase &c = GetParam();
    monitor.trayState = c.before;
    monitor.dialing = c.dialing;
    monitor.pollIntervalMs = 4321; // shows whether the reply set an interval
    copyText(monitor.pendingCommand, sizeof monitor.pendingCommand, c.pendingCommand);
    queueReplies({c.reply});
    runCycles(1);
    EXPECT_EQ(recordedEffects(), c.effects);
    EXPECT_EQ(monitor.trayState, c.after);
    EXPECT_EQ(monitor.busyCount, c.busyCount);
    ASSERT_EQ(recordedIntervals().size(), 1u);
    EXPECT_EQ(recordedIntervals()[0], c.interval);
    // A pending command alone does not change the request: it goes out only after a wake, as
    // AWakeDuringTheIntervalSendsThePendingCommandAtOnce shows. The explicit length 8 keeps the
    // NUL, which a string built from the plain literal would lose.
    EXPECT_EQ(requestsSent(), std::vector<std::string>{std::string("connect\0", 8)});
}

// A separate string that is joined on with +, because in a literal such as "\xA0DSL" the D would
// be read as part of the hex escape.
const std::string NBSP = "\xA0";

// The first character of the reply picks the outcome: '0' is down, '1' up, '2' busy, and '7' or an
// empty datagram changes nothing. A tray entry is expected only where the state changes, so
// UpWhileUpLeavesTheTray and BusyWhileBusyOnlyUpdatesTheLine have none. In the busy rows that do
// change state, dialing chooses ICON6_DIAL over ICON5_BUSY. List entries end at a newline, so
// "1<a>\nb\ntrailing" adds <a> and b but not the unfinished last piece.
INSTANTIATE_TEST_SUITE_P(
    Table, PollerReplyTest,
    ::testing::Values(
        ReplyCase{"DownFromNeutral",
                  TRAY_NEUTRAL,
                  true,
                  "",
                  "0Line" + NBSP + "2\n<Office>\n",
                  {tray(ICON3_OFF, "Disconnected"), status("Disconnected"), CLEAR, DISABLE,
                   add("Line" + NBSP + "2"), add("<Office>")},
                  TRAY_OFF,
                  0,
                  10000},
        ReplyCase{"UpFromBusy",
                  TRAY_BUSY,
                  false,
                  "",
                  "1<ISP>\n",
                  {tray(ICON4_ON, "Connected"), status("Connected"), CLEAR, DISABLE, add("<ISP>")},
                  TRAY_ON,
                  0,
                  10000},
        ReplyCase{"UpWhileUpLeavesTheTray",
                  TRAY_ON,
                  false,
                  "",
                  "1<a>\nb\ntrailing",
                  {status("Connected"), CLEAR, DISABLE, add("<a>"), add("b")},
                  TRAY_ON,
                  0,
                  10000},
        ReplyCase{
            "BusyWhileDialling",
            TRAY_ON,
            true,
            "dial ISP",
            "2",
            {tray(ICON6_DIAL, "Sent command: dial ISP"), DISABLE, status("Sent command: dial ISP")},
            TRAY_BUSY,
            1,
            500},
        ReplyCase{"BusyWithoutDial",
                  TRAY_OFF,
                  false,
                  "hangup ISP",
                  "2ignored\n",
                  {tray(ICON5_BUSY, "Sent command: hangup ISP"), DISABLE,
                   status("Sent command: hangup ISP")},
                  TRAY_BUSY,
                  1,
                  500},
        ReplyCase{"BusyWhileBusyOnlyUpdatesTheLine",
                  TRAY_BUSY,
                  true,
                  "",
                  "2",
                  {status("Sent command: ")},
                  TRAY_BUSY,
                  1,
                  500},
        ReplyCase{
            "UnknownStatusChangesNothing", TRAY_ON, false, "", "7<a>\n", {}, TRAY_ON, 0, 4321},
        ReplyCase{"EmptyDatagramChangesNothing", TRAY_OFF, false, "", "", {}, TRAY_OFF, 0, 4321}),
    [](const ::testing::TestParamInfo<ReplyCase> &p) { return std::string(p.param.name); });

TEST_F(PollerTest, SilenceAfterConnectedTurnsNeutralOnce) {
    queueReplies({"1<ISP>\n"});
    monitor.dialing = true;
    runCycles(3); // a reply, then two silent cycles
    const std::string noResponse = std::string("No response from ") + GATEWAY;
    // The reply gives the first five effects. The first silent cycle leaves TRAY_ON and gives
    // four, tray change included; the second finds the state already neutral and gives only CLEAR
    // and the status line.
    std::vector<RecordedEffect> expected = {tray(ICON4_ON, "Connected"),
                                            status("Connected"),
                                            CLEAR,
                                            DISABLE,
                                            add("<ISP>"),
                                            tray(ICON2_NAT, noResponse),
                                            DISABLE,
                                            CLEAR,
                                            status(noResponse),
                                            CLEAR,
                                            status(noResponse)};
    EXPECT_EQ(recordedEffects(), expected);
    EXPECT_EQ(monitor.trayState, TRAY_NEUTRAL);
    EXPECT_FALSE(monitor.dialing);
    // The remembered list has to go along with the cleared one. Otherwise the same list in a later
    // reply would count as unchanged and would not be built again.
    EXPECT_STREQ(monitor.lastConnectionsText, "");
    EXPECT_EQ(recordedIntervals(), (std::vector<uint32_t>{10000, 10000, 10000}));
}

TEST_F(PollerTest, AStateReplyEndsTheDialSoALaterBusyReplyShowsBusy) {
    // The dial's busy stretch ended with a state; the next busy reply is another request's.
    monitor.trayState = TRAY_BUSY;
    monitor.dialing = true;
    queueReplies({"1<ISP>\n", "2"});
    runCycles(2);
    std::vector<RecordedEffect> expected = {tray(ICON4_ON, "Connected"),
                                            status("Connected"),
                                            CLEAR,
                                            DISABLE,
                                            add("<ISP>"),
                                            tray(ICON5_BUSY, "Sent command: "),
                                            DISABLE,
                                            status("Sent command: ")};
    EXPECT_EQ(recordedEffects(), expected);
    EXPECT_FALSE(monitor.dialing);
}

TEST_F(PollerTest, BusyRepliesThenSilenceGrowTheDots) {
    queueReplies({"2", "2", "2"});
    runCycles(5);
    std::vector<RecordedEffect> effects = recordedEffects();
    ASSERT_GE(effects.size(), 4u);
    std::vector<RecordedEffect> tail(effects.end() - 4, effects.end());
    // A time-out while busy shows as many dots as the count held before it: three replies make the
    // count 3, so the fourth cycle shows three dots and the fifth shows four. The state stays busy
    // and the short 500 interval is kept.
    EXPECT_EQ(tail, (std::vector<RecordedEffect>{CLEAR, status("Server is busy..."), CLEAR,
                                                 status("Server is busy....")}));
    EXPECT_EQ(monitor.trayState, TRAY_BUSY);
    EXPECT_EQ(monitor.busyCount, 5);
    EXPECT_EQ(recordedIntervals(), (std::vector<uint32_t>{500, 500, 500, 500, 500}));
}

TEST_F(PollerTest, TheBusyCountGivesUpAt240) {
    // 238 busy replies, then silence: the 239th and 240th counts are time-outs.
    for (int i = 0; i < 238; i++)
        gateway->command(std::string("queue ") + GATEWAY + " reply 2");
    // The replies bring the count to 238. Cycle 239 times out with 238 dots and goes on; cycle 240
    // times out with 239 dots, reaches the limit and gives up.
    runCycles(240);
    std::vector<RecordedEffect> effects = recordedEffects();
    const std::string dots238 = "Server is busy" + std::string(238, '.');
    const std::string dots239 = "Server is busy" + std::string(239, '.');
    const std::string noResponse = std::string("No response from ") + GATEWAY;
    // Two effects from cycle 239 and four from cycle 240.
    std::vector<RecordedEffect> tail(effects.end() - 6, effects.end());
    // The status line takes the whole text of 14 + 239 = 253 characters, while the tray tip is cut
    // to 127.
    EXPECT_EQ(tail, (std::vector<RecordedEffect>{CLEAR, status(dots238),
                                                 tray(ICON2_NAT, dots239.substr(0, 127)), DISABLE,
                                                 CLEAR, status(dots239)}));
    EXPECT_EQ(monitor.trayState, TRAY_NEUTRAL);
    EXPECT_EQ(monitor.busyCount, 0);
    std::vector<uint32_t> intervals = recordedIntervals();
    // Indexes start at 0, so 238 is the wait after the 239th cycle, still short, and 239 the wait
    // after the one that gave up.
    EXPECT_EQ(intervals[238], 500u);
    EXPECT_EQ(intervals[239], 10000u);
    // The next silent cycle is a plain one and leaves the tray alone.
    size_t before = recordedEffects().size();
    runCycles(1);
    std::vector<RecordedEffect> after = recordedEffects();
    EXPECT_EQ(std::vector<RecordedEffect>(after.begin() + (long)before, after.end()),
              (std::vector<RecordedEffect>{CLEAR, status(noResponse)}));
}

TEST_F(PollerTest, ATimeOutPastTheLimitGivesUpAtOnceWithinTheTextCapacity) {
    for (int i = 0; i < 300; i++)
        gateway->command(std::string("queue ") + GATEWAY + " reply 2");
    // Busy replies alone do not give up, so the count passes 240 and reaches 300. Cycle 301 is the
    // first time-out, and it gives up at once.
    runCycles(301);
    RecordedEffect last = recordedEffects().back();
    // 300 dots would not fit: the text ends at 255 characters, which leaves 255 - 14 = 241 dots.
    EXPECT_EQ(last, status("Server is busy" + std::string(241, '.')));
    EXPECT_EQ(last.text.size(), 255u);
    EXPECT_EQ(monitor.trayState, TRAY_NEUTRAL);
    EXPECT_EQ(monitor.busyCount, 0);
    EXPECT_EQ(recordedIntervals().back(), 10000u);
}

TEST_F(PollerTest, AnUnchangedListIsBuiltOnlyOnce) {
    queueReplies({"1<a>\nb\n", "1<a>\nb\n", "1<a>\nc\n"});
    runCycles(3);
    // The second reply repeats the list and yields only its status line; the third differs in one
    // entry, so the list is cleared and built again in full. No further tray entry appears, as the
    // state stays TRAY_ON.
    std::vector<RecordedEffect> expected = {
        tray(ICON4_ON, "Connected"), status("Connected"), CLEAR, DISABLE, add("<a>"), add("b"),
        status("Connected"),         status("Connected"), CLEAR, DISABLE, add("<a>"), add("c")};
    EXPECT_EQ(recordedEffects(), expected);
    // The text is kept without the leading status character.
    EXPECT_STREQ(monitor.lastConnectionsText, "<a>\nc\n");
}

TEST_F(PollerTest, AnEmptyListIsClearedEveryTime) {
    queueReplies({"0", "0"});
    runCycles(2);
    // An empty list does not count as unchanged, even though the one before it was empty too:
    // CLEAR and DISABLE come in both cycles. Only the tray entry is missing from the second.
    std::vector<RecordedEffect> expected = {tray(ICON3_OFF, "Disconnected"),
                                            status("Disconnected"),
                                            CLEAR,
                                            DISABLE,
                                            status("Disconnected"),
                                            CLEAR,
                                            DISABLE};
    EXPECT_EQ(recordedEffects(), expected);
}

TEST_F(PollerTest, AWakeDuringTheIntervalSendsThePendingCommandAtOnce) {
    // The backslash is doubled so that the gateway command carries the two characters \n as an
    // escape; a real newline is not put into the command text. queueReplies gets the same through
    // escapeForReply.
    gateway->command(std::string("set ") + GATEWAY + " reply 1<Office" + NBSP + "DSL>\\n");
    setIntervalWaitAction([](int wait) {
        if (wait == 1) { // the user presses Hangup during the first interval
            // The command is written under stateLock and the semaphore released only afterwards,
            // so the poller finds the complete text when the wake ends its wait.
            lockAcquire(monitor.stateLock);
            copyText(monitor.pendingCommand, sizeof monitor.pendingCommand,
                     ("hangup Office" + NBSP + "DSL").c_str());
            lockRelease(monitor.stateLock);
            semaphoreRelease(monitor.wakeSemaphore);
        }
    });
    runCycles(3);
    // The command is sent once, right after the wake, and the third cycle is back to "connect".
    EXPECT_EQ(requestsSent(),
              (std::vector<std::string>{std::string("connect\0", 8),
                                        "hangup Office" + NBSP + std::string("DSL\0", 4),
                                        std::string("connect\0", 8)}));
}

TEST_F(PollerTest, NoSocketCountsAsATimeOut) {
    copyText(monitor.gateway, sizeof monitor.gateway, "nosuch.invalid");
    // Starting from TRAY_ON makes the first failed cycle show the full change to neutral. The
    // second then shows only CLEAR and the status line, just as with a silent gateway.
    monitor.trayState = TRAY_ON;
    runCycles(2);
    std::vector<RecordedEffect> expected = {tray(ICON2_NAT, "No response from nosuch.invalid"),
                                            DISABLE,
                                            CLEAR,
                                            status("No response from nosuch.invalid"),
                                            CLEAR,
                                            status("No response from nosuch.invalid")};
    EXPECT_EQ(recordedEffects(), expected);
    // The host-entry box shows once per cycle, and each cycle's two waits fail with a diagnostic.
    EXPECT_EQ(recordedMessages().size(), 2u);
    EXPECT_EQ(recordedDebugLines().size(), 4u);
}

TEST_F(PollerTest, TheGatewayIsReadEachCycleSoAChangeAppliesNextCycle) {
    gateway->command(std::string("set ") + GATEWAY + " reply 0");
    setIntervalWaitAction([](int wait) {
        if (wait == 1) {
            lockAcquire(monitor.stateLock);
            copyText(monitor.gateway, sizeof monitor.gateway, "127.0.0.41");
            lockRelease(monitor.stateLock);
        }
    });
    runCycles(2);
    EXPECT_EQ(recordedEffects().back(), status("No response from 127.0.0.41"));
}

TEST_F(PollerTest, AStopRequestBeforeTheFirstCycleEndsAtOnce) {
    // Set before the poller starts, so it has to be looked at ahead of the first exchange: neither
    // an effect nor a request may appear.
    monitor.stopRequested = true;
    EXPECT_EQ(pollerMain(nullptr), 0u);
    EXPECT_TRUE(recordedEffects().empty());
    EXPECT_TRUE(requestsSent().empty());
}

TEST_F(PollerTest, AStopRequestDuringACycleEndsTheThreadAfterThatCycle) {
    // The gateway is silent, so the first cycle waits a second for its reply.
    ThreadHandle poller = threadStart(pollerMain);
    ASSERT_NE(poller, nullptr);
    ASSERT_TRUE(gateway->waitForRequests(firstRequest + 1, 10.0));
    monitor.stopRequested = true;
    semaphoreRelease(monitor.wakeSemaphore);
    ASSERT_EQ(threadWait(poller), 0);
    threadRelease(poller);
    monitor.stopRequested = false;
    // The cycle in progress was finished with all its effects; no further cycle began.
    const std::string noResponse = std::string("No response from ") + GATEWAY;
    EXPECT_EQ(recordedEffects(), (std::vector<RecordedEffect>{CLEAR, status(noResponse)}));
    EXPECT_EQ(requestsSent().size(), 1u);
    EXPECT_EQ(recordedIntervals(), std::vector<uint32_t>{10000});
}

// OK's restart (restartPoller, the procedure the window calls), in a loop from this thread while
// the replies keep changing state: at most one poller ever runs, and none is left behind.
std::atomic<int> livePollers;
std::atomic<int> mostLivePollers;
// Wraps pollerMain to count how many pollers are alive at once and to keep the highest number
// seen.
unsigned countedPoller(void *) {
    int live = ++livePollers;
    int most = mostLivePollers;
    // Raises the maximum without a lock. A failed exchange loads the current value into most, so
    // the loop ends once this thread has stored its number or another has stored one at least as
    // high.
    while (live > most && !mostLivePollers.compare_exchange_weak(most, live)) {
    }
    pollerMain(nullptr);
    --livePollers;
    return 0;
}

// Stops the poller the tests left running, as a restart would, and waits for it.
void stopLastPoller(void) {
    if (monitor.pollerThread == NULL)
        return;
    // The flag goes up before the release, so that a poller woken by it already sees the stop
    // request.
    monitor.stopRequested = true;
    semaphoreRelease(monitor.wakeSemaphore);
    ASSERT_EQ(threadWait(monitor.pollerThread), 0);
    threadRelease(monitor.pollerThread);
    // Cleared along with the released handle, so that neither a later restart nor a second call
    // here waits on it again.
    monitor.pollerThread = NULL;
    // Taken back only after the wait: lowered earlier, the flag could be missed and the poller
    // would run on.
    monitor.stopRequested = false;
}

const char TIP[] = "Dial-Up connection status for 127.0.0.40";

TEST_F(PollerTest, RestartingInALoopNeverDeadlocksAndKeepsOnePoller) {
    gateway->command(std::string("set ") + GATEWAY + " reply 1<a>\\n");
    livePollers = 0;
    mostLivePollers = 0;
    const char *states[] = {"reply 1<a>\\n", "reply 0b\\n", "reply 2", "reply 1<a>\\nb\\n"};
    size_t seenBefore = 0; // requests reported before the poller that is restarted started
    for (int restart = 0; restart < 200; restart++) {
        // Every 25 restarts the gateway gets another standing answer, so the 200 restarts go
        // through the four states twice: restart 25 picks states[1], restart 100 picks states[0]
        // again.
        if (restart % 25 == 0)
            gateway->command(std::string("set ") + GATEWAY + " " + states[(restart / 25) % 4]);
        // Now and then the running poller reaches its exchange before it is stopped; the others
        // may be stopped before their first cycle, as a fast restart can be.
        if (restart % 25 == 1) {
            ASSERT_TRUE(gateway->waitForRequests(seenBefore + 1, 5.0));
        }
        if (restart % 25 == 0)
            seenBefore = gateway->requests().size();
        ASSERT_EQ(restartPoller(countedPoller, TIP), RESTART_STARTED);
        ASSERT_NE(monitor.pollerThread, nullptr);
        // Both flags have to be down again when restartPoller returns; a stop request left
        // standing would end the new poller at its start.
        EXPECT_FALSE(monitor.pollerRestarting);
        EXPECT_FALSE(monitor.stopRequested);
    }
    stopLastPoller();
    EXPECT_EQ(livePollers, 0);
    EXPECT_EQ(mostLivePollers, 1);
    EXPECT_GT(requestsSent().size(), 0u);
    std::vector<RecordedEffect> effects = recordedEffects();
    // One tip per restart, so none of the 200 skipped it or set it twice.
    EXPECT_EQ(std::count(effects.begin(), effects.end(), RecordedEffect{"tip", "", TIP}), 200);
}

// Pollers that mark their start and end among the effects, so that the tip's place shows.
unsigned markedPoller(void *) {
    effectSetStatusLine("poller starts");
    pollerMain(nullptr);
    effectSetStatusLine("poller ended");
    return 0;
}

TEST_F(PollerTest, ARestartSetsTheTipBetweenTheOldPollersEndAndTheNewPollersStart) {
    ASSERT_EQ(restartPoller(markedPoller, "first"), RESTART_STARTED);
    // Holds the second restart back until the first poller has sent a request, so that its start
    // mark is certain to be recorded.
    ASSERT_TRUE(gateway->waitForRequests(firstRequest + 1, 5.0));
    ASSERT_EQ(restartPoller(markedPoller, "second"), RESTART_STARTED);
    stopLastPoller();
    std::vector<RecordedEffect> effects = recordedEffects();
    // Gives the index of the first match from the given place on, or effects.size() if there is
    // none.
    auto at = [&](const RecordedEffect &effect, size_t from) {
        return (size_t)(std::find(effects.begin() + from, effects.end(), effect) - effects.begin());
    };
    size_t firstTip = at({"tip", "", "first"}, 0);
    size_t firstStart = at(status("poller starts"), 0);
    size_t firstEnd = at(status("poller ended"), 0);
    size_t secondTip = at({"tip", "", "second"}, 0);
    // Both pollers write the same start text, so the search for the second one begins just behind
    // the first.
    size_t secondStart = at(status("poller starts"), firstStart + 1);
    // A missing entry would come back as effects.size() and would let the last comparison pass, so
    // it is ruled out here.
    ASSERT_LT(secondStart, effects.size());
    EXPECT_LT(firstTip, firstStart);
    EXPECT_LT(firstEnd, secondTip);
    EXPECT_LT(secondTip, secondStart);
}

// A poller that saw the stop request after a timed-out wait ends without taking the release.
unsigned endsWithoutTakingTheRelease(void *) {
    return 0;
}

TEST_F(PollerTest, ARestartTakesBackTheReleaseTheOldPollerLeft) {
    gateway->command(std::string("set ") + GATEWAY + " reply 1a\\n");
    // This poller returns at once and never waits on the semaphore, so the release made by the
    // next restart finds nobody to take it.
    ASSERT_EQ(restartPoller(endsWithoutTakingTheRelease, TIP), RESTART_STARTED);
    lockAcquire(monitor.stateLock);
    // Makes a leftover release visible: if it ended the first wait, the second request would be
    // "dial a" and not "connect".
    copyText(monitor.pendingCommand, sizeof monitor.pendingCommand, "dial a");
    lockRelease(monitor.stateLock);
    // The new poller runs two cycles: the first wait must time out, not end on the old release
    // and send the last request again.
    stopPollerAfterWaits(2);
    // The limit of two waits is set before this call because the new poller may already be running
    // when restartPoller returns.
    ASSERT_EQ(restartPoller(pollerMain, TIP), RESTART_STARTED);
    ASSERT_EQ(threadWait(monitor.pollerThread), 0);
    threadRelease(monitor.pollerThread);
    monitor.pollerThread = NULL;
    monitor.stopRequested = false;
    EXPECT_EQ(requestsSent(),
              (std::vector<std::string>{std::string("connect\0", 8), std::string("connect\0", 8)}));
}

TEST_F(PollerTest, ARestartWhileTheWindowEndsGivesUpAndStartsNoPoller) {
    ASSERT_EQ(restartPoller(pollerMain, TIP), RESTART_STARTED);
    ThreadHandle old = monitor.pollerThread;
    // Drops what the first restart recorded, so that the count below covers only the one that
    // gives up.
    clearRecordedEffects();
    monitor.windowEnding = true;
    EXPECT_EQ(restartPoller(countedPoller, "not set"), RESTART_GAVE_UP);
    // The old poller is left to end with the process; nothing else happened.
    EXPECT_EQ(monitor.pollerThread, old);
    EXPECT_FALSE(monitor.pollerRestarting);
    std::vector<RecordedEffect> effects = recordedEffects();
    EXPECT_EQ(std::count(effects.begin(), effects.end(), RecordedEffect{"tip", "", "not set"}), 0);
    monitor.windowEnding = false;
    // The restart that gave up did not wait for the old poller. Left alone, it could run on into
    // the next test and change the monitor that test has just reset.
    stopLastPoller();
}

} // namespace
