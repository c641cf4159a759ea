// tests/net/sockio_fds_test.cpp: the POSIX endpoint's datagram wait on descriptors past
// FD_SETSIZE, as a process with many open connections gets them, against the scripted gateway.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <unistd.h>

#include <string>

#include "net/exchange.h"
#include "net/sockio.h"
#include "tests/net/gateway_addresses.h"
#include "tests/support/diag_record.h"
#include "tests/support/test_state.h"

namespace {

class SockioFdsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        resetMonitorForTest();
        struct rlimit limit;
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
        if (limit.rlim_cur < HIGHEST + 1) {
            limit.rlim_cur = limit.rlim_max < HIGHEST + 1 ? limit.rlim_max : HIGHEST + 1;
            ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
        }
        ASSERT_GE(limit.rlim_cur, (rlim_t)HIGHEST + 1) << "the descriptor limit is too low";
    }
    // A socket of sockio(host) moved to descriptor number high.
    Socket openAt(const char *host, int high) {
        Socket s = sockio(host);
        EXPECT_NE(s, NO_SOCKET) << host;
        if (s == NO_SOCKET)
            return NO_SOCKET;
        EXPECT_EQ(dup2(s, high), high);
        closeSocket(s);
        return high;
    }
    static const int HIGHEST = 4100;
};

TEST_F(SockioFdsTest, TheWaitTakesDescriptorsPastFdSetsize) {
    struct Row {
        const char *host;
        int descriptor;
        int result;
    };
    const Row rows[] = {
        {ECHO_HOST, FD_SETSIZE - 1, 8},
        {ECHO_HOST, FD_SETSIZE, 8},
        {ECHO_HOST, FD_SETSIZE + 76, 8},
        {NAMED_ECHO_HOST, 4100, 8},
        {FULL_HOST, 2000, RECEIVE_LIMIT},
        {OVERSIZE_HOST, 2001, SREADT_ERROR}, // a datagram past the limit, not a failed wait
        {SILENT_HOST, 3000, SREADT_TIMEOUT},
    };
    for (const Row &row : rows) {
        Socket s = openAt(row.host, row.descriptor);
        ASSERT_NE(s, NO_SOCKET);
        ASSERT_EQ(sendDatagram(s, "connect", 8), 8) << row.descriptor;
        char buffer[RECEIVE_LIMIT + 1];
        EXPECT_EQ(sReadT(s, buffer), row.result) << row.host << " on " << row.descriptor;
        if (row.result == 8) {
            EXPECT_EQ(memcmp(buffer, "connect", 8), 0);
        }
        closeSocket(s);
    }
    EXPECT_TRUE(recordedDebugLines().empty()) << recordedDebugLines()[0];
}

TEST_F(SockioFdsTest, AClosedHighDescriptorFailsTheWaitWithItsDiagnostic) {
    Socket s = openAt(ECHO_HOST, 1500);
    ASSERT_NE(s, NO_SOCKET);
    closeSocket(s);
    char buffer[RECEIVE_LIMIT];
    EXPECT_EQ(sReadT(s, buffer), SREADT_ERROR);
    std::vector<std::string> lines = recordedDebugLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "sReadT: select returned SOCKET_ERROR 9\n");
}

} // namespace
