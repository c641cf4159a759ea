// tests/linklampd/live_daemon_test.cpp: the details request of the running service over real UDP
// on loopback, with simulated connections: the cause with its requester, the address and the
// traffic growing while up, and the status reply unchanged beside it.
// Runs inside scripts/netns-run.sh only.
#include "tests/linklampd/daemon_harness.h"

namespace {

class LiveDaemonTest : public DaemonTest {};

// The fields of connection name in the answer to "details 1" (state, since, cause, address, rx,
// tx), or none when there was no answer or no such line.
std::vector<std::string> detailsOf(const std::string &name) {
    std::string reply;
    if (!ask("details 1" + Z, &reply))
        return {};
    std::istringstream lines(reply);
    std::string line;
    std::getline(lines, line); // the head
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string f; std::getline(parts, f, '\t');)
            fields.push_back(f);
        if (fields.size() == 7 && fields[0] == name)
            return std::vector<std::string>(fields.begin() + 1, fields.end());
    }
    return {};
}

// Waits until test holds for the details of name; the last details.
std::vector<std::string>
waitForDetails(const std::string &name,
               const std::function<bool(const std::vector<std::string> &)> &test, int ms) {
    std::vector<std::string> d;
    for (int64_t end = nowMs() + ms; nowMs() < end; usleep(100 * 1000)) {
        d = detailsOf(name);
        if (d.size() == 6 && test(d))
            return d;
    }
    return d;
}

TEST_F(LiveDaemonTest, DetailsFollowADialAndAHangUpOfASimulatedConnection) {
    ASSERT_TRUE(daemon.start({"--simulate", "--dial-time", "0.2", "--hangup-time", "0.2", "--rate",
                              "1000", "--burst", "1000"}))
        << daemon.log;
    std::string reply;
    ASSERT_TRUE(ask("details 1" + Z, &reply));
    EXPECT_EQ(reply.substr(0, 12), "details 1/1\n");
    std::vector<std::string> d = detailsOf("Office\xA0"
                                           "DSL");
    ASSERT_EQ(d.size(), 6u) << reply;
    EXPECT_EQ(d[0], "down");
    EXPECT_EQ(d[2], "start");
    EXPECT_EQ(d[3], "-");
    int64_t since = atoll(d[1].c_str()), wall = (int64_t)time(NULL);
    EXPECT_LE(since, wall);
    EXPECT_GE(since, wall - 60);

    Client c("127.0.0.1", "127.0.0.1", 40123);
    c.send("dial ISP" + Z);
    ASSERT_TRUE(c.receive(&reply, 1000));
    d = waitForDetails(
        "ISP", [](const std::vector<std::string> &f) { return f[0] == "up"; }, 10000);
    ASSERT_EQ(d.size(), 6u);
    EXPECT_EQ(d[2], "dial:127.0.0.1:40123");
    EXPECT_EQ(d[3], "198.51.100.10");
    // 4000 bytes a second in, 1000 out: growing while up.
    d = waitForDetails(
        "ISP", [](const std::vector<std::string> &f) { return atoll(f[4].c_str()) >= 8000; },
        10000);
    ASSERT_EQ(d.size(), 6u);
    EXPECT_GE(atoll(d[5].c_str()), 1000);
    // The tray's reply is what it always was.
    EXPECT_EQ(status(), "1<ISP>\nOffice\xA0"
                        "DSL\nBackup\xA0Modem\n");

    c.send("hangup ISP" + Z);
    ASSERT_TRUE(c.receive(&reply, 1000));
    d = waitForDetails(
        "ISP", [](const std::vector<std::string> &f) { return f[0] == "down"; }, 10000);
    ASSERT_EQ(d.size(), 6u);
    EXPECT_EQ(d[2], "hangup:127.0.0.1:40123");
    EXPECT_EQ(d[3], "-");
    EXPECT_EQ(status(), "0ISP\nOffice\xA0"
                        "DSL\nBackup\xA0Modem\n");
}

} // namespace
