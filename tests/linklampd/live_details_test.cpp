// tests/linklampd/live_details_test.cpp: the connections' details on the test's clock: traffic
// summed across counter resets, the idle hang-up and session limit rules, durations, the
// details answer's exact bytes and pages, the simulation's traffic and the configuration keys.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "linklampd/config_file.h"
#include "linklampd/connection_details.h"
#include "linklampd/request_decision.h"
#include "linklampd/simulated_connections.h"

namespace {

const std::string Z(1, '\0');

TEST(Traffic, CountsFromTheFirstSampleAndSumsResets) {
    struct Step {
        uint64_t rx, tx;       // the kernel's counters
        uint64_t sumRx, sumTx; // what is counted since the connection came up
    };
    const Step steps[] = {
        {5000, 700, 0, 0},      // the base: bytes before it came up are not its own
        {6000, 900, 1000, 200}, // grew
        {6000, 900, 1000, 200}, // quiet
        {40, 10, 1040, 210},    // re-created: counted again from 0, never a wrap-around
        {100, 10, 1100, 210},
        {0, 0, 1100, 210},                         // re-created without traffic yet
        {1ull << 40, 3, 1100 + (1ull << 40), 213}, // a large count, no overflow guessed
    };
    TrafficCount t;
    trafficReset(&t);
    for (const Step &s : steps) {
        SCOPED_TRACE(s.rx);
        trafficSample(&t, s.rx, s.tx);
        EXPECT_EQ(t.rx, s.sumRx);
        EXPECT_EQ(t.tx, s.sumTx);
    }
    trafficReset(&t); // it came up again
    trafficSample(&t, 200, 20);
    EXPECT_EQ(t.rx, 0u);
    trafficSample(&t, 250, 20);
    EXPECT_EQ(t.rx, 50u);
}

// Runs the watch from upMs to endMs in steps of a second with rate bytes a second (both
// directions together); returns when it first said what, or -1.
int64_t firstVerdict(const SessionRules &rules, uint64_t rate, int64_t upMs, int64_t endMs,
                     SessionVerdict *what) {
    SessionWatch w;
    sessionWatchStart(&w, upMs, 0);
    uint64_t bytes = 0;
    for (int64_t now = upMs + 1000; now <= endMs; now += 1000) {
        bytes += rate;
        SessionVerdict v = sessionWatchStep(&w, &rules, upMs, bytes, now);
        if (v != SESSION_KEEP) {
            *what = v;
            return now;
        }
    }
    *what = SESSION_KEEP;
    return -1;
}

TEST(SessionRules, IdleAndSessionLimitOnTheTestsClock) {
    struct Case {
        const char *what;
        int64_t idleMs;
        uint64_t idleBelow;
        int64_t maxSessionMs;
        uint64_t rate; // bytes a second
        SessionVerdict verdict;
        int64_t atMs; // after coming up; -1: never within the hour
    };
    const int64_t M = 60000;
    const Case cases[] = {
        {"silence: after idle_hangup", 15 * M, 1024, 0, 0, SESSION_IDLE, 15 * M},
        {"under idle_below", 15 * M, 1024, 0, 16, SESSION_IDLE, 15 * M}, // 960 bytes a minute
        {"a trickle just at idle_below keeps it", 15 * M, 1020, 0, 17, SESSION_KEEP, -1},
        {"a trickle above idle_below keeps it", 15 * M, 1024, 0, 100, SESSION_KEEP, -1},
        {"a short idle_hangup is its own window", 4000, 1024, 0, 0, SESSION_IDLE, 4000},
        {"a short idle_hangup with a trickle", 4000, 1024, 0, 50, SESSION_KEEP, -1},
        {"the session limit on time", 0, 1024, 8 * M, 100000, SESSION_TOO_LONG, 8 * M},
        {"the session limit before the idle hang-up", 15 * M, 1024, 10 * M, 0, SESSION_TOO_LONG,
         10 * M},
        {"neither rule", 0, 1024, 0, 0, SESSION_KEEP, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SessionRules rules = {c.idleMs, c.idleBelow, c.maxSessionMs};
        SessionVerdict v;
        int64_t at = firstVerdict(rules, c.rate, 1000000, 1000000 + 60 * M, &v);
        EXPECT_EQ(v, c.verdict);
        EXPECT_EQ(at < 0 ? -1 : at - 1000000, c.atMs);
    }
}

TEST(SessionRules, TrafficStartsTheIdleTimeAgainAndAFailedHangUpIsRetried) {
    const int64_t M = 60000;
    SessionRules rules = {5 * M, 1024, 0};
    SessionWatch w;
    sessionWatchStart(&w, 0, 0);
    // Busy in its third minute: idle counts from that minute's end, 5 minutes later.
    uint64_t bytes = 0;
    int64_t fired = -1;
    for (int64_t now = 1000; now <= 20 * M && fired < 0; now += 1000) {
        if (now > 2 * M && now <= 3 * M)
            bytes += 1000;
        if (sessionWatchStep(&w, &rules, 0, bytes, now) == SESSION_IDLE)
            fired = now;
    }
    EXPECT_EQ(fired, 8 * M);
    // Still up after the hang-up (it failed): asked again a minute later, not at every look.
    EXPECT_EQ(sessionWatchStep(&w, &rules, 0, bytes, 8 * M + 1000), SESSION_KEEP);
    EXPECT_EQ(sessionWatchStep(&w, &rules, 0, bytes, 9 * M - 1000), SESSION_KEEP);
    EXPECT_EQ(sessionWatchStep(&w, &rules, 0, bytes, 9 * M), SESSION_IDLE);
    // A clock that went back starts the watch again rather than waiting for it.
    EXPECT_EQ(sessionWatchStep(&w, &rules, 0, bytes, 1000), SESSION_KEEP);
}

TEST(Durations, TextsAndTheirMilliseconds) {
    struct Case {
        const char *text;
        int64_t ms; // -1: refused
    };
    const Case cases[] = {
        {"90s", 90000},     {"15m", 900000},      {"8h", 28800000},
        {"1h30m", 5400000}, {"2d", 172800000},    {"0s", 0},
        {"", -1},           {"15", -1},           {"m", -1},
        {"15x", -1},        {"-5m", -1},          {"1.5h", -1},
        {"15 m", -1},       {"99999999999s", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        int64_t ms = -1;
        int r = parseDurationText(c.text, &ms);
        EXPECT_EQ(r == 0 ? ms : -1, c.ms);
    }
}

ConnectionView detailsView(const std::string &wire, bool up, ChangeCause cause, const char *by) {
    ConnectionView v;
    memset(&v, 0, sizeof v);
    memcpy(v.wireName, wire.data(), wire.size());
    v.wireLength = wire.size();
    v.up = up;
    v.changedWallMs = 1799000000123;
    v.cause = cause;
    snprintf(v.changeBy, sizeof v.changeBy, "%s", by);
    v.hasTraffic = true;
    return v;
}

std::string answer(const DecisionState *state, const std::string &page) {
    Decision d;
    memset(&d, 0, sizeof d);
    d.request.name = page.data();
    d.request.nameLength = page.size();
    char out[RECEIVE_LIMIT];
    size_t n = buildDetailsAnswer(state, &d, 0, out, sizeof out);
    EXPECT_LE(n, (size_t)RECEIVE_LIMIT);
    return std::string(out, n);
}

TEST(DetailsAnswer, ExactBytes) {
    static DecisionState state;
    memset(&state, 0, sizeof state);
    ConnectionView &isp = state.connections[0];
    isp = detailsView("ISP", true, CAUSE_DIAL, "192.0.2.10:40000");
    isp.address = inet_addr("198.51.100.7");
    isp.rxBytes = 123456789012ull;
    isp.txBytes = 42;
    state.connections[1] = detailsView("Office\xA0"
                                       "DSL",
                                       false, CAUSE_START, "");
    ConnectionView &vpn = state.connections[2] = detailsView("VPN", false, CAUSE_IDLE, "");
    vpn.rxBytes = 5000; // its last time up
    vpn.txBytes = 6000;
    ConnectionView &check = state.connections[3] = detailsView("Check", true, CAUSE_OWN, "");
    check.hasTraffic = false;
    state.connectionCount = 4;
    EXPECT_EQ(answer(&state, "1"), "details 1/1\n"
                                   "ISP\tup\t1799000000\tdial:192.0.2.10:40000\t198.51.100.7\t"
                                   "123456789012\t42\n"
                                   "Office\xA0"
                                   "DSL\tdown\t1799000000\tstart\t-\t0\t0\n"
                                   "VPN\tdown\t1799000000\tidle\t-\t5000\t6000\n"
                                   "Check\tup\t1799000000\town\t-\t-\t-\n");
    // What is no page gets the head alone, with page 0: never more than needed.
    for (const char *page : {"2", "0", "01", "x", "", "1 ", "100", "-1"})
        EXPECT_EQ(answer(&state, page), "details 0/1\n") << page;

    const ChangeCause causes[] = {CAUSE_HANGUP, CAUSE_RELOAD, CAUSE_SESSION_LIMIT};
    const char *const words[] = {"hangup:192.0.2.10:40000", "reload", "session-limit"};
    for (int k = 0; k < 3; k++) {
        ConnectionView v = detailsView("A", false, causes[k], "192.0.2.10:40000");
        char line[400];
        size_t n = formatDetailsLine(&v, line, sizeof line);
        EXPECT_EQ(std::string(line, n),
                  std::string("A\tdown\t1799000000\t") + words[k] + "\t-\t0\t0\n");
    }
    state.connectionCount = 0;
    EXPECT_EQ(answer(&state, "1"), "details 1/1\n");
}

TEST(DetailsAnswer, PagesKeepEveryAnswerWithinOneDatagram) {
    static DecisionState state;
    memset(&state, 0, sizeof state);
    // Names of every length, counters and addresses at their longest.
    for (int i = 0; i < MAX_CONNECTIONS; i++) {
        std::string name(1 + (size_t)(i * 37) % 255, 'a' + (char)(i % 26));
        name += std::to_string(i);
        if (name.size() > 255)
            name = name.substr(name.size() - 255);
        ConnectionView &v = state.connections[i] =
            detailsView(name, i % 2 == 0, CAUSE_HANGUP, "255.255.255.255:65535");
        v.changedWallMs = INT64_MAX;
        v.address = 0xFFFFFFFFu;
        v.rxBytes = v.txBytes = UINT64_MAX;
    }
    state.connectionCount = MAX_CONNECTIONS;
    int pages = detailsPageCount(state.connections, state.connectionCount);
    ASSERT_GT(pages, 1);
    int seen = 0;
    for (int page = 1; page <= pages; page++) {
        std::string text = answer(&state, std::to_string(page));
        ASSERT_LE(text.size(), (size_t)RECEIVE_LIMIT);
        std::string head = "details " + std::to_string(page) + "/" + std::to_string(pages) + "\n";
        ASSERT_EQ(text.substr(0, head.size()), head);
        size_t lines = 0;
        for (char c : text)
            lines += c == '\n';
        seen += (int)lines - 1;
    }
    EXPECT_EQ(seen, MAX_CONNECTIONS); // each on exactly one page
    // Pages depend on the names alone: counters growing move nobody.
    int before = detailsPageOf(state.connections, state.connectionCount, 40);
    state.connections[39].rxBytes = 0;
    EXPECT_EQ(detailsPageOf(state.connections, state.connectionCount, 40), before);
}

TEST(SimulatedDetails, TrafficGrowsWhileUpAndTheCauseIsKept) {
    static Simulation sim;
    simInit(&sim, 300, 200);
    ASSERT_EQ(simAdd(&sim, "ISP"), 0);
    ASSERT_EQ(simAdd(&sim, "Modem"), 0);
    ConnectionView views[2];
    memset(views, 0, sizeof views);
    int count = 0;
    SimEvent events[4];
    simStart(&sim, 1, OPERATION_DIAL, "192.0.2.10:4000", 1000);
    ASSERT_EQ(simAdvance(&sim, 1300, 1799000001300, events, 4), 1);
    simAdvance(&sim, 3300, 1799000003300, events, 4);
    simUpdateViews(&sim, views, &count);
    EXPECT_EQ(views[1].rxBytes, 2u * SIM_RX_PER_SECOND);
    EXPECT_EQ(views[1].txBytes, 2u * SIM_TX_PER_SECOND);
    EXPECT_EQ(views[1].address, htonl(SIM_ADDRESS_BASE + 1));
    EXPECT_EQ(views[1].cause, CAUSE_DIAL);
    EXPECT_STREQ(views[1].changeBy, "192.0.2.10:4000");
    EXPECT_EQ(views[1].changedWallMs, 1799000001300);
    EXPECT_EQ(views[0].rxBytes, 0u); // down: nothing
    EXPECT_EQ(views[0].address, 0u);
    // Counters that change make no new status reply.
    EXPECT_FALSE(simUpdateViews(&sim, views, &count));
    simStart(&sim, 1, OPERATION_HANGUP, "192.0.2.11:4001", 4000);
    simAdvance(&sim, 4200, 1799000004200, events, 4);
    simAdvance(&sim, 9000, 1799000009000, events, 4);
    simUpdateViews(&sim, views, &count);
    EXPECT_EQ(views[1].cause, CAUSE_HANGUP);
    EXPECT_EQ(views[1].address, 0u);
    EXPECT_EQ(views[1].rxBytes, 0u);
}

TEST(ConfigRules, IdleHangupIdleBelowAndMaxSession) {
    const std::string head = "[[connection]]\nname = \"ISP\"\ndial = [\"/bin/true\"]\n"
                             "hangup = [\"/bin/true\"]\n";
    ServiceConfig config;
    std::vector<std::string> errors;
    ASSERT_EQ(parseServiceConfig(head + "interface = \"ppp0\"\nidle_hangup = \"15m\"\n"
                                        "idle_below = 2048\nmax_session = \"8h\"\n",
                                 "f.toml", &config, &errors),
              0)
        << (errors.empty() ? "" : errors[0]);
    EXPECT_EQ(config.connections[0].rules.idleMs, 900000);
    EXPECT_EQ(config.connections[0].rules.idleBelow, 2048u);
    EXPECT_EQ(config.connections[0].rules.maxSessionMs, 28800000);
    config = ServiceConfig();
    ASSERT_EQ(parseServiceConfig(head + "interface = \"ppp0\"\n", "f.toml", &config, &errors), 0);
    EXPECT_EQ(config.connections[0].rules.idleMs, 0);
    EXPECT_EQ(config.connections[0].rules.idleBelow, (uint64_t)IDLE_BELOW_DEFAULT);
    EXPECT_EQ(config.connections[0].rules.maxSessionMs, 0);
}

} // namespace
