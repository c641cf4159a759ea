// tests/linklampd/parts_test.cpp: allow-lists, token buckets, simulated connections, configured
// connections on the test's clock, refusal counting and log quoting of the status service.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "client/network_list.h"
#include "linklampd/clock.h"
#include "linklampd/configured_connections.h"
#include "linklampd/service_log.h"
#include "linklampd/rate_limit.h"
#include "linklampd/refusal_log.h"
#include "linklampd/simulated_connections.h"
#include "linklampd/udp_endpoint.h"

namespace {

uint32_t ip(const char *text) {
    struct in_addr a;
    EXPECT_EQ(inet_pton(AF_INET, text, &a), 1);
    return a.s_addr;
}

TEST(ParseNetwork, AddressesAndPrefixes) {
    struct Case {
        const char *text;
        bool ok;
        const char *inside;
        const char *outside;
    };
    const Case cases[] = {
        {"127.0.0.0/8", true, "127.9.9.9", "128.0.0.1"},
        {"192.168.1.0/24", true, "192.168.1.77", "192.168.2.1"},
        {"10.0.0.5", true, "10.0.0.5", "10.0.0.6"},
        {"10.0.0.5/32", true, "10.0.0.5", "10.0.0.4"},
        {"0.0.0.0/0", true, "8.8.8.8", NULL},
        {"192.168.1.1/24", false, NULL, NULL}, // host bits: a typo, not a network
        {"192.168.1.0/33", false, NULL, NULL},
        {"192.168.1.0/", false, NULL, NULL},
        {"192.168.1.0/2x", false, NULL, NULL},
        {"192.168.1", false, NULL, NULL},
        {"lan", false, NULL, NULL},
        {"", false, NULL, NULL},
        {"::1", false, NULL, NULL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Network n;
        ASSERT_EQ(parseNetwork(c.text, &n) == 0, c.ok);
        if (!c.ok)
            continue;
        NetworkList list;
        list.count = 0;
        networkListAdd(&list, &n);
        EXPECT_TRUE(networkListContains(&list, ip(c.inside)));
        if (c.outside != NULL) {
            EXPECT_FALSE(networkListContains(&list, ip(c.outside)));
        }
    }
}

TEST(NetworkList, LoopbackDefaultAndFullList) {
    NetworkList list;
    networkListLoopback(&list);
    EXPECT_TRUE(networkListContains(&list, ip("127.0.0.77")));
    EXPECT_FALSE(networkListContains(&list, ip("192.168.1.1")));
    list.count = 0;
    Network n;
    parseNetwork("10.0.0.1", &n);
    for (int i = 0; i < MAX_NETWORKS; i++)
        EXPECT_EQ(networkListAdd(&list, &n), 0);
    EXPECT_EQ(networkListAdd(&list, &n), -1);
}

TEST(RateLimit, BurstRefillAndAFractionPastTheLimit) {
    static RateTable table;
    rateTableClear(&table);
    RateSettings s = {2.0, 4.0, 4, 0.0};
    uint32_t a = ip("127.0.0.1");
    std::string seen;
    for (int i = 0; i < 12; i++)
        seen += "PoD"[rateCheck(&table, &s, a, 1000)];
    EXPECT_EQ(seen, "PPPPDDDoDDDo");
    // Half a second gives one token back at two a second.
    EXPECT_EQ(rateCheck(&table, &s, a, 1500), RATE_PASS);
    EXPECT_EQ(rateCheck(&table, &s, a, 1500), RATE_DROP);
    // A long pause fills the bucket, never beyond the burst.
    seen.clear();
    for (int i = 0; i < 6; i++)
        seen += "PoD"[rateCheck(&table, &s, a, 100000)];
    EXPECT_EQ(seen, "PPPPDD");
}

TEST(RateLimit, NoAnswerPastTheLimitWhenTheFractionIsZero) {
    static RateTable table;
    rateTableClear(&table);
    RateSettings s = {1.0, 1.0, 0, 0.0};
    uint32_t a = ip("127.0.0.1");
    EXPECT_EQ(rateCheck(&table, &s, a, 0), RATE_PASS);
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(rateCheck(&table, &s, a, 0), RATE_DROP);
}

TEST(RateLimit, ManySourcesKeepTheirOwnBucketsAndTheTableReusesOldEntries) {
    static RateTable table;
    rateTableClear(&table);
    RateSettings s = {0.001, 1.0, 0, 0.0};
    // Far more sources than the table holds: every new one still gets its first request.
    for (uint32_t i = 0; i < 3 * RATE_TABLE_SIZE; i++)
        EXPECT_EQ(rateCheck(&table, &s, htonl(0x0A000000u + i), (int64_t)i), RATE_PASS);
    // The most recent source is still known and has used its token.
    EXPECT_EQ(
        rateCheck(&table, &s, htonl(0x0A000000u + 3 * RATE_TABLE_SIZE - 1), 3 * RATE_TABLE_SIZE),
        RATE_DROP);
}

TEST(RateLimit, PastTheBurstAnAnswerNeedsTenTimesItsBytesSentFirst) {
    static RateTable table;
    rateTableClear(&table);
    RateSettings s = {0.001, 2.0, 1, 0.0}; // past the burst every request could be answered
    uint32_t a = ip("127.0.0.1");
    // The burst is free.
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(rateCheckBytes(&table, &s, a, 8, 0), RATE_PASS);
    // Past it, 8-byte requests earn 80 bytes each: a 300-byte reply every fourth request.
    std::string seen;
    for (int i = 0; i < 12; i++) {
        ASSERT_EQ(rateCheckBytes(&table, &s, a, 8, 0), RATE_PASS_OVER_LIMIT);
        seen += rateTakeShare(&table, a, 300) ? 'A' : '-';
    }
    EXPECT_EQ(seen, "---A---A---A");
    // At most one whole reply is saved up, however long a source sends without asking for one.
    for (int i = 0; i < 1000; i++)
        rateCheckBytes(&table, &s, a, 8, 0);
    EXPECT_TRUE(rateTakeShare(&table, a, 1400));
    EXPECT_FALSE(rateTakeShare(&table, a, 1));
    // An unknown source has no credit.
    EXPECT_FALSE(rateTakeShare(&table, ip("127.0.0.2"), 1));
}

TEST(RateLimit, TheReplyBudgetCoversWholeRepliesOnlyAndFillsOverASecond) {
    static RateTable table;
    rateTableClear(&table);
    RateSettings s = {5.0, 20.0, 4, 1000.0};
    std::string seen;
    for (int i = 0; i < 4; i++)
        seen += rateTakeBudget(&table, &s, 300, 0) ? 'A' : '-';
    EXPECT_EQ(seen, "AAA-"); // 100 bytes left: not enough for a whole reply
    EXPECT_TRUE(rateTakeBudget(&table, &s, 100, 0));
    EXPECT_FALSE(rateTakeBudget(&table, &s, 300, 100)); // 100 ms gave 100 bytes
    EXPECT_TRUE(rateTakeBudget(&table, &s, 300, 300));
    // Never more than a second's worth.
    EXPECT_TRUE(rateTakeBudget(&table, &s, 1000, 100000));
    EXPECT_FALSE(rateTakeBudget(&table, &s, 1, 100000));
}

// Emptying writes only the entries in use; a table emptied after use is as good as a new one.
TEST(RateLimit, AnEmptiedTableForgetsEverySourceAndTheBudget) {
    static RateTable table;
    rateTableClear(&table);
    RateSettings s = {0.001, 1.0, 0, 1000.0};
    for (uint32_t i = 0; i < 2 * RATE_TABLE_SIZE; i += 7)
        EXPECT_EQ(rateCheck(&table, &s, htonl(0x0A000000u + i), 0), RATE_PASS);
    EXPECT_EQ(rateCheck(&table, &s, htonl(0x0A000000u + 7), 0), RATE_DROP);
    EXPECT_TRUE(rateTakeBudget(&table, &s, 1000, 0));
    EXPECT_FALSE(rateTakeBudget(&table, &s, 1, 0));
    rateTableClear(&table);
    for (const RateEntry &e : table.entries)
        ASSERT_FALSE(e.used);
    EXPECT_EQ(rateCheck(&table, &s, htonl(0x0A000000u + 7), 0), RATE_PASS);
    EXPECT_TRUE(rateTakeBudget(&table, &s, 1000, 0));
}

TEST(Simulation, DialAndHangupTakeTheirTimeAndADialCanFail) {
    static Simulation sim;
    simInit(&sim, 300, 200);
    ASSERT_EQ(simAdd(&sim, "ISP"), 0);
    ASSERT_EQ(simAdd(&sim, "Backup Modem"), 0);
    sim.connections[1].failDial = true;
    ConnectionView views[2];
    memset(views, 0, sizeof views);
    int count = 0;
    EXPECT_TRUE(simUpdateViews(&sim, views, &count));
    EXPECT_EQ(count, 2);
    EXPECT_STREQ(views[1].wireName, "Backup\xA0Modem");
    EXPECT_FALSE(simUpdateViews(&sim, views, &count)); // nothing changed since
    SimEvent events[4];

    simStart(&sim, 0, OPERATION_DIAL, "127.0.0.1:5000", 1000);
    simUpdateViews(&sim, views, &count);
    EXPECT_TRUE(views[0].busy);
    EXPECT_FALSE(views[0].up);
    EXPECT_EQ(simAdvance(&sim, 1299, 1700000000000 + 1299, events, 4), 0);
    ASSERT_EQ(simAdvance(&sim, 1300, 1700000000000 + 1300, events, 4), 1);
    EXPECT_TRUE(events[0].succeeded);
    simUpdateViews(&sim, views, &count);
    EXPECT_FALSE(views[0].busy);
    EXPECT_TRUE(views[0].up);
    EXPECT_EQ(views[0].changedMs, 1300); // up since the dial ended, not since it began

    simStart(&sim, 0, OPERATION_HANGUP, "127.0.0.1:5000", 2000);
    simUpdateViews(&sim, views, &count);
    EXPECT_TRUE(views[0].busy);
    EXPECT_TRUE(views[0].up);
    ASSERT_EQ(simAdvance(&sim, 2200, 1700000000000 + 2200, events, 4), 1);
    simUpdateViews(&sim, views, &count);
    EXPECT_FALSE(views[0].up);
    EXPECT_EQ(views[0].changedMs, 2200);

    simStart(&sim, 1, OPERATION_DIAL, "127.0.0.1:5000", 3000);
    ASSERT_EQ(simAdvance(&sim, 4000, 1700000000000 + 4000, events, 4), 1);
    EXPECT_FALSE(events[0].succeeded);
    simUpdateViews(&sim, views, &count);
    EXPECT_FALSE(views[1].up);
    EXPECT_FALSE(views[1].busy);
    EXPECT_EQ(views[1].changedMs, 0); // a failed dial changes nothing
}

// A reload that changes how a connection's state is told (its check) has that looked at by the
// next advance, not once the old check's answer has grown old: on the test's clock, which
// stands still here, it never does.
TEST(Configured, ACheckChangedByAReloadIsLookedAtByTheNextAdvance) {
    ConnectionConfig c;
    c.name = c.wireName = "ISP";
    c.file = "c.toml";
    c.line = c.checkLine = c.dialLine = c.hangupLine = 1;
    c.check = {"/bin/true"};
    c.dial = {"/bin/true"};
    c.hangup = {"/bin/true"};
    c.commandTimeoutMs = c.checkTimeoutMs = 5000;
    c.settleMs = 0;
    configuredSetUp({c});
    CONFIGURED_CONNECTIONS.firstLook(1000);
    ConnectionView views[MAX_CONNECTIONS];
    int count = 0;
    CONFIGURED_CONNECTIONS.updateViews(views, &count);
    ASSERT_EQ(count, 1);
    EXPECT_TRUE(views[0].up);
    EXPECT_EQ(views[0].changedMs, 1000); // the first look counts as a change
    EXPECT_EQ(views[0].cause, CAUSE_START);
    EXPECT_FALSE(views[0].hasTraffic); // told by a check: no interface to count

    c.check = {"/bin/false"};
    int added = -1, removed = -1;
    configuredSwitch({c}, 1010, &added, &removed);
    EXPECT_EQ(added, 0);
    EXPECT_EQ(removed, 0);
    for (int64_t end = monotonicMs() + 5000; views[0].up && monotonicMs() < end;
         usleep(10 * 1000)) {
        CONFIGURED_CONNECTIONS.advance(1010);
        CONFIGURED_CONNECTIONS.updateViews(views, &count);
    }
    EXPECT_FALSE(views[0].up);
    EXPECT_EQ(views[0].changedMs, 1010);
    EXPECT_EQ(views[0].cause, CAUSE_RELOAD); // the change the reload's new check showed
    configuredSetUp({});
}

TEST(RefusalLog, SingleLinesUpToTheBudgetThenOneSummaryPerWindow) {
    static RefusalLog log;
    refusalLogStart(&log, 1000, 2, 0);
    EXPECT_TRUE(refusalCount(&log, REFUSAL_MALFORMED, MALFORMED_EMPTY, "a", 10));
    EXPECT_TRUE(refusalCount(&log, REFUSAL_NOT_ALLOWED, MALFORMED_NONE, "b", 20));
    for (int i = 0; i < 50; i++)
        EXPECT_FALSE(refusalCount(&log, REFUSAL_MALFORMED, MALFORMED_BINARY, "c", 30));
    EXPECT_EQ(log.unlogged.refusals[REFUSAL_MALFORMED], 50u);
    // The next window logs one by one again, after the summary of the last.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(refusalCount(&log, REFUSAL_RATE_LIMITED, MALFORMED_NONE, "d", 1000));
    std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("malformed 50 (binary 50); last from c"), std::string::npos) << logged;
    EXPECT_EQ(log.total.refusals[REFUSAL_MALFORMED], 51u);
    EXPECT_EQ(log.total.malformed[MALFORMED_BINARY], 50u);
    EXPECT_EQ(log.total.refusals[REFUSAL_RATE_LIMITED], 1u);
    // A quiet window logs nothing.
    testing::internal::CaptureStderr();
    refusalLogTick(&log, 5000);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(RefusalLog, CountsText) {
    RefusalCounts c;
    memset(&c, 0, sizeof c);
    char out[256];
    EXPECT_STREQ(formatRefusalCounts(&c, out, sizeof out), "none");
    c.refusals[REFUSAL_NOT_ALLOWED] = 3;
    c.refusals[REFUSAL_MALFORMED] = 2;
    c.malformed[MALFORMED_EMPTY] = 1;
    c.malformed[MALFORMED_UNKNOWN_WORD] = 1;
    c.refusals[REFUSAL_UNKNOWN_NAME] = 4;
    EXPECT_STREQ(formatRefusalCounts(&c, out, sizeof out),
                 "not allowed 3, malformed 2 (empty 1, unknown word 1), unknown name 4");
    char small[10];
    formatRefusalCounts(&c, small, sizeof small);
    EXPECT_LT(strlen(small), sizeof small);
}

TEST(QuoteBytes, NetworkBytesCannotForgeLogLines) {
    char out[LOG_QUOTED_SIZE];
    EXPECT_STREQ(quoteBytes("ISP", 3, out, sizeof out), "'ISP'");
    EXPECT_STREQ(quoteBytes("a\xA0"
                            "b",
                            3, out, sizeof out),
                 "'a\\xa0b'");
    EXPECT_STREQ(quoteBytes("x\nlinklampd: forged", 19, out, sizeof out),
                 "'x\\x0alinklampd: forged'");
    EXPECT_STREQ(quoteBytes("it's \\ %s%n", 11, out, sizeof out), "'it\\'s \\\\ %s%n'");
    EXPECT_STREQ(quoteBytes("\0\x1b[2J", 5, out, sizeof out), "'\\x00\\x1b[2J'");
    char small[8];
    EXPECT_STREQ(quoteBytes("abcdefghij", 10, small, sizeof small), "'abcde'");
}

// A flood of junk at 80,000 datagrams a second overflowed the kernel's default receive queue
// (about 200 small datagrams) within milliseconds, and real clients' requests were dropped with
// it. The endpoint asks for a queue of UDP_RECEIVE_QUEUE_BYTES, which the kernel caps at
// net.core.rmem_max and doubles. (Binding sends nothing.)
TEST(UdpEndpoint, AsksForALargeReceiveQueue) {
    long rmemMax = 0;
    FILE *file = fopen("/proc/sys/net/core/rmem_max", "r");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(fscanf(file, "%ld", &rmemMax), 1);
    fclose(file);
    struct in_addr loopback;
    ASSERT_EQ(inet_pton(AF_INET, "127.0.0.1", &loopback), 1);
    int fd = udpEndpointOpen(&loopback, 0, PORT_EXCLUSIVE);
    ASSERT_GE(fd, 0);
    int queue = 0;
    socklen_t size = sizeof queue;
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &queue, &size), 0);
    close(fd);
    long wanted = (long)UDP_RECEIVE_QUEUE_BYTES;
    long asked = wanted < rmemMax ? wanted : rmemMax;
    EXPECT_GE(queue, 2 * asked);
}

static_assert(UDP_RECEIVE_QUEUE_BYTES >= 4 << 20, "the service asks for a receive queue of 4 MiB");

} // namespace
