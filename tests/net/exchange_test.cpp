// tests/net/exchange_test.cpp: whole exchanges with the scripted gateway: requests on the wire and
// the three outcomes.
#include <gtest/gtest.h>

#include <string>

#include "net/exchange.h"
#include "tests/net/gateway_addresses.h"
#include "tests/support/diag_record.h"
#include "tests/support/test_state.h"

namespace {

// Runs exchangeStatus against the scripted gateway and checks its outcome, the reply text and the
// socket handed back. Each test goes through run, which closes the previous socket before the next
// exchange overwrites s, so one test can make several exchanges and TearDown closes the last.
// SetUp fills the reply buffer with 'z', so an empty reply after a failure proves that the
// exchange wrote the terminator itself.
class ExchangeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        resetMonitorForTest();
        memset(reply, 'z', sizeof reply);
    }
    void TearDown() override { closeSocket(s); }
    ExchangeOutcome run(const char *host, const char *request) {
        closeSocket(s);
        return exchangeStatus(host, request, reply, &s);
    }
    Socket s = NO_SOCKET;
    char reply[REPLY_BUFFER_SIZE];
};

TEST_F(ExchangeTest, RequestsGoOutWithTheirNul) {
    // The echo gateway sends each request back: what arrives is what was sent.
    ASSERT_EQ(run(ECHO_HOST, STATUS_QUERY), EXCHANGE_REPLY);
    EXPECT_STREQ(reply, "connect");
    char request[REQUEST_SIZE];
    char name[] = "Line 2";
    spacesToNbsp(name);
    formatRequest(request, sizeof request, NAMED_DIAL, name);
    ASSERT_EQ(run(ECHO_HOST, request), EXCHANGE_REPLY);
    // The literal is split because a hex escape takes in every hex digit that follows: "\xA02"
    // would be one escape, not 0xA0 and then '2'.
    EXPECT_EQ(std::string(reply), "dial Line\xA0"
                                  "2");
    EXPECT_NE(s, NO_SOCKET) << "the socket stays open for the caller";
}

TEST_F(ExchangeTest, RepliesAreTerminatedTexts) {
    ASSERT_EQ(run(LIST_HOST, STATUS_QUERY), EXCHANGE_REPLY);
    EXPECT_STREQ(reply, "1<a>\nb\n");
    ASSERT_EQ(run(NUL_HOST, STATUS_QUERY), EXCHANGE_REPLY);
    EXPECT_STREQ(reply, "0A\nB");
    ASSERT_EQ(run(FULL_HOST, STATUS_QUERY), EXCHANGE_REPLY);
    // This host sends 1400 bytes with no NUL, so strlen stops at RECEIVE_LIMIT only if the
    // exchange adds the terminator behind a full receive.
    EXPECT_EQ(strlen(reply), (size_t)RECEIVE_LIMIT);
    ASSERT_EQ(run(EMPTY_HOST, STATUS_QUERY), EXCHANGE_REPLY);
    EXPECT_STREQ(reply, "");
}

TEST_F(ExchangeTest, SilenceIsATimeOutAfterOneSecond) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run(SILENT_HOST, STATUS_QUERY), EXCHANGE_TIMEOUT);
    double waited = secondsSince(start);
    EXPECT_GE(waited, 0.9) << "the wait sits out its second";
    // Set-up included, on a loaded machine under Wine or a sanitizer: one wait, not three.
    EXPECT_LT(waited, 2.9);
    EXPECT_STREQ(reply, "") << "nothing was received, so nothing may be read";
}

TEST_F(ExchangeTest, AnOversizeReplyIsRetriedOnceThenTimesOut) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run(OVERSIZE_HOST, STATUS_QUERY), EXCHANGE_TIMEOUT);
    double waited = secondsSince(start);
    // The oversize datagram fails the first read without a wait, so the time measured belongs to
    // the second.
    EXPECT_GE(waited, 0.9) << "the second attempt waits its full second";
    EXPECT_LT(waited, 2.9);
    EXPECT_STREQ(reply, "");
}

TEST_F(ExchangeTest, NoSocketGivesTwoWaitDiagnosticsAndTheErrorOutcome) {
    EXPECT_EQ(run(UNKNOWN_HOST, STATUS_QUERY), EXCHANGE_ERROR);
    EXPECT_EQ(s, NO_SOCKET);
    EXPECT_EQ(recordedMessages().size(), 1u);
    std::vector<std::string> lines = recordedDebugLines();
    // One line for each of the two attempts, as the wait on NO_SOCKET fails both times.
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string &line : lines)
        EXPECT_EQ(line.rfind("sReadT: select returned SOCKET_ERROR ", 0), 0u) << line;
    EXPECT_STREQ(reply, "");
}

} // namespace
