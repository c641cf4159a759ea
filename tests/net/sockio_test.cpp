// tests/net/sockio_test.cpp: sockio and sReadT against the scripted gateway on loopback.
#include <gtest/gtest.h>

#include <string>

#include "app/platform.h"
#include "net/exchange.h"
#include "net/sockio.h"
#include "tests/net/gateway_addresses.h"
#include "tests/support/diag_record.h"
#include "tests/support/socket_probe.h"
#include "tests/support/test_state.h"

namespace {

class SockioTest : public ::testing::Test {
  protected:
    void SetUp() override { resetMonitorForTest(); }
    void TearDown() override { closeSocket(s); }
    // Sends text with its NUL on a fresh socket to host and reads once.
    int ask(const char *host, const char *text) {
        s = sockio(host);
        EXPECT_NE(s, NO_SOCKET) << host;
        if (s == NO_SOCKET)
            return -100;
        sendDatagram(s, text, (int)strlen(text) + 1);
        return sReadT(s, buffer);
    }
    Socket s = NO_SOCKET;
    char buffer[RECEIVE_LIMIT + 1];
};

TEST_F(SockioTest, BroadcastAddressGivesAConnectedBroadcastSocketOnTheEchoPort) {
    s = sockio("255.255.255.255");
    ASSERT_NE(s, NO_SOCKET);
    uint32_t address = 0;
    uint16_t port = 0;
    ASSERT_TRUE(socketPeer(s, &address, &port));
    EXPECT_EQ(address, 0xFFFFFFFFu);
    EXPECT_EQ(port, 7);
    EXPECT_TRUE(socketBroadcastEnabled(s));
}

TEST_F(SockioTest, DottedAndNamedHostsReachTheGateway) {
    EXPECT_EQ(ask(ECHO_HOST, "connect"), 8);
    EXPECT_EQ(std::string(buffer, 8), std::string("connect\0", 8));
    closeSocket(s);
    EXPECT_EQ(ask(NAMED_ECHO_HOST, "connect"), 8);
    uint32_t address = 0;
    uint16_t port = 0;
    ASSERT_TRUE(socketPeer(s, &address, &port));
    EXPECT_EQ(address, 0x7F000002u);
    EXPECT_TRUE(recordedMessages().empty());
}

// The address in network order as a number, 127.0.0.2 as 0x7F000002.
uint32_t hostOrder(uint32_t address) {
    const unsigned char *bytes = (const unsigned char *)&address;
    return (uint32_t)bytes[0] << 24 | (uint32_t)bytes[1] << 16 | (uint32_t)bytes[2] << 8 | bytes[3];
}

TEST_F(SockioTest, HostAddressesDottedAndNamedWithAndWithoutTheAllOnesAddress) {
    struct Row {
        const char *host;
        bool allOnesDotted;
        bool found;
        uint32_t address;
    };
    const Row rows[] = {
        {ECHO_HOST, false, true, 0x7F00000Du},
        {ECHO_HOST, true, true, 0x7F00000Du},
        {NAMED_ECHO_HOST, false, true, 0x7F000002u},
        {NAMED_ECHO_HOST, true, true, 0x7F000002u},
        {"255.255.255.255", true, true, 0xFFFFFFFFu},
        {UNKNOWN_HOST, false, false, 0},
        {UNKNOWN_HOST, true, false, 0},
    };
    for (const Row &row : rows) {
        uint32_t address = 0;
        EXPECT_EQ(lookUpHostAddress(row.host, row.allOnesDotted, &address), row.found)
            << row.host << " " << row.allOnesDotted;
        if (row.found) {
            EXPECT_EQ(hostOrder(address), row.address) << row.host << " " << row.allOnesDotted;
        }
    }
    EXPECT_TRUE(recordedMessages().empty()); // the look-up itself shows nothing
}

TEST_F(SockioTest, AnUnknownNameFailsFastWithTheHostEntryMessage) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sockio(UNKNOWN_HOST), NO_SOCKET);
    EXPECT_LT(secondsSince(start), 5.0); // no real name server is ever asked
    std::vector<std::string> shown = recordedMessages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "\nsockio: can't get nosuch.invalid host entry\n");
}

TEST_F(SockioTest, NothingWaitingTimesOutAfterOneSecond) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ask(SILENT_HOST, "connect"), SREADT_TIMEOUT);
    double waited = secondsSince(start);
    EXPECT_GE(waited, 0.9);
    // Set-up included, on a loaded machine under Wine or a sanitizer: one wait, not three.
    EXPECT_LT(waited, 2.9);
}

TEST_F(SockioTest, AnAnswerWithinTheSecondIsReturnedAtOnce) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ask(ECHO_HOST, "connect"), 8);
    // Set-up included, on a loaded machine: still short of the one-second wait it did not need.
    EXPECT_LT(secondsSince(start), 0.9);
}

TEST_F(SockioTest, ReceiveResultsByDatagramSize) {
    EXPECT_EQ(ask(EMPTY_HOST, "connect"), 0);
    closeSocket(s);
    EXPECT_EQ(ask(FULL_HOST, "connect"), RECEIVE_LIMIT);
    EXPECT_EQ(std::string(buffer, RECEIVE_LIMIT), std::string(RECEIVE_LIMIT, 'x'));
    closeSocket(s);
    // Longer than the limit: the buffer fills but the receive reports an error.
    EXPECT_EQ(ask(OVERSIZE_HOST, "connect"), SREADT_ERROR);
    EXPECT_EQ(std::string(buffer, RECEIVE_LIMIT), std::string(RECEIVE_LIMIT, 'x'));
}

TEST_F(SockioTest, TheInvalidSocketFailsTheWaitWithItsDiagnostic) {
    EXPECT_EQ(sReadT(NO_SOCKET, buffer), SREADT_ERROR);
    std::vector<std::string> lines = recordedDebugLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("sReadT: select returned SOCKET_ERROR ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].back(), '\n');
}

// Both threads of the program may open and read sockets at the same time.
int concurrentFailures;
unsigned exchangeManyTimes(void *) {
    for (int i = 0; i < 20; i++) {
        Socket t = sockio(NAMED_ECHO_HOST);
        char reply[RECEIVE_LIMIT];
        sendDatagram(t, "connect", 8);
        if (t == NO_SOCKET || sReadT(t, reply) != 8 || memcmp(reply, "connect", 8) != 0)
            __atomic_add_fetch(&concurrentFailures, 1, __ATOMIC_SEQ_CST);
        closeSocket(t);
    }
    return 0;
}

TEST_F(SockioTest, TwoThreadsOpenAndReadAtOnce) {
    concurrentFailures = 0;
    ThreadHandle a = threadStart(exchangeManyTimes);
    ThreadHandle b = threadStart(exchangeManyTimes);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(threadWait(a), 0);
    EXPECT_EQ(threadWait(b), 0);
    threadRelease(a);
    threadRelease(b);
    EXPECT_EQ(concurrentFailures, 0);
}

} // namespace
