// tests/linklampd/daemon_test.cpp: the linklampd process over real UDP on loopback: every request
// kind, simulated and configured connections, access lists, the rate limit, malformed datagrams,
// and names that must never reach a command line. Runs inside scripts/netns-run.sh only.
#include <sys/syscall.h>
#include <sys/un.h>

#include "tests/linklampd/daemon_harness.h"
#include "tests/support/test_namespace.h"

namespace {

const std::string DEFAULT_LIST = "ISP\nOffice" + NBSP + "DSL\nBackup" + NBSP + "Modem\n";

TEST_F(DaemonTest, StatusQueryListsTheSimulatedConnections) {
    ASSERT_TRUE(daemon.start({"--simulate"})) << daemon.log;
    EXPECT_EQ(status(), "0" + DEFAULT_LIST);
    EXPECT_NE(daemon.log.find("started (simulated connections): 3 connections, serving "
                              "127.0.0.1:7"),
              std::string::npos)
        << daemon.log;
}

TEST_F(DaemonTest, DialGoesBusyThenUpAndHangupGoesBusyThenDown) {
    ASSERT_TRUE(daemon.start({"--simulate", "--dial-time", "0.6", "--hangup-time", "0.6"}));
    std::string reply;
    ASSERT_TRUE(ask("dial Office" + NBSP + "DSL" + Z, &reply));
    EXPECT_EQ(reply, "2" + DEFAULT_LIST);
    EXPECT_EQ(status()[0], '2');
    reply = waitForStatus('1', 10000);
    EXPECT_EQ(reply, "1ISP\n<Office" + NBSP + "DSL>\nBackup" + NBSP + "Modem\n");
    ASSERT_TRUE(ask("hangup Office" + NBSP + "DSL" + Z, &reply));
    EXPECT_EQ(reply[0], '2');
    EXPECT_EQ(status()[0], '2');
    EXPECT_EQ(waitForStatus('0', 10000), "0" + DEFAULT_LIST);
    EXPECT_TRUE(daemon.waitForLog("hang-up of 'Office DSL' (requested by 127.0.0.1:", 5000));
    EXPECT_NE(daemon.log.find("dial of 'Office DSL' requested by 127.0.0.1:"), std::string::npos);
    EXPECT_NE(daemon.log.find("succeeded; it is up (simulated)"), std::string::npos);
}

TEST_F(DaemonTest, RequestsWithNothingToDoChangeNothingAndAreLogged) {
    ASSERT_TRUE(daemon.start({"--simulate", "--dial-time", "0.4", "--log-lines", "100"}));
    std::string reply;
    ASSERT_TRUE(ask("hangup ISP" + Z, &reply));
    EXPECT_EQ(reply, "0" + DEFAULT_LIST);
    ASSERT_TRUE(ask("dial ISP" + Z, &reply));
    EXPECT_EQ(reply[0], '2');
    ASSERT_TRUE(ask("dial ISP" + Z, &reply)); // while the dial runs
    EXPECT_EQ(reply[0], '2');
    EXPECT_EQ(waitForStatus('1', 10000)[0], '1');
    ASSERT_TRUE(ask("dial ISP" + Z, &reply));
    EXPECT_EQ(reply, "1<ISP>\nOffice" + NBSP + "DSL\nBackup" + NBSP + "Modem\n");
    EXPECT_TRUE(daemon.waitForLog("dial of 'ISP' requested by 127.0.0.1:", 5000));
    for (const char *line :
         {"hang-up of 'ISP' requested by 127.0.0.1:", ": it is already down; nothing done",
          ": a dial or hang-up of it is still running; nothing done",
          ": it is already up; nothing done"})
        EXPECT_NE(daemon.log.find(line), std::string::npos) << line << "\n" << daemon.log;
    EXPECT_EQ(occurrences(daemon.log, "started (simulated)"), 1u);
}

TEST_F(DaemonTest, ASimulatedDialCanFail) {
    ASSERT_TRUE(daemon.start({"--simulate", "--dial-time", "0.2", "--fail-dial", "Backup Modem"}));
    std::string reply;
    ASSERT_TRUE(ask("dial Backup" + NBSP + "Modem" + Z, &reply));
    EXPECT_EQ(reply[0], '2');
    EXPECT_EQ(waitForStatus('0', 10000), "0" + DEFAULT_LIST);
    EXPECT_TRUE(daemon.waitForLog("dial of 'Backup Modem' (requested by", 5000));
    EXPECT_NE(daemon.log.find("failed (simulated)"), std::string::npos) << daemon.log;
}

TEST_F(DaemonTest, UnknownNamesChangeNothingAndAreAnsweredWithTheStatus) {
    ASSERT_TRUE(daemon.start({"--simulate", "--dial-time", "0.1", "--log-lines", "100"}));
    const std::string requests[] = {
        "dial Nope" + Z,
        "dial Office DSL" + Z, // a real space: not the name as it travels
        "dial isp" + Z,
        "dial IS" + Z,
        "dial ISP " + Z,
        "hangup " + Z,
        "dial Office" + NBSP + "DSL" + NBSP + Z,
    };
    for (const std::string &r : requests) {
        std::string reply;
        ASSERT_TRUE(ask(r, &reply)) << testing::PrintToString(r);
        EXPECT_EQ(reply, "0" + DEFAULT_LIST);
    }
    // Nothing started late either: the status stays that of before.
    EXPECT_TRUE(staysFor([] { return status() == "0" + DEFAULT_LIST; }, 300)) << status();
    EXPECT_TRUE(daemon.waitForLog("dial of 'Nope' from 127.0.0.1:", 5000));
    EXPECT_NE(daemon.log.find("dial of 'Office DSL' from"), std::string::npos);
    EXPECT_NE(daemon.log.find("no such connection; answered with the status"), std::string::npos);
    EXPECT_EQ(daemon.log.find("started (simulated)"), std::string::npos) << daemon.log;
}

TEST_F(DaemonTest, AClientOutsideTheControlListGetsTheStatusButCannotDial) {
    ASSERT_TRUE(daemon.start({"--simulate", "--dial-time", "0.1", "--control-from", "127.0.0.1"}));
    std::string reply;
    ASSERT_TRUE(ask("dial ISP" + Z, &reply, "127.0.0.77"));
    EXPECT_EQ(reply, "0" + DEFAULT_LIST);
    ASSERT_TRUE(ask("hangup ISP" + Z, &reply, "127.0.0.77"));
    EXPECT_TRUE(staysFor([] { return status("127.0.0.77") == "0" + DEFAULT_LIST; }, 300))
        << status("127.0.0.77");
    EXPECT_TRUE(daemon.waitForLog("dial of 'ISP' from 127.0.0.77:", 5000));
    EXPECT_NE(daemon.log.find("refused: not in control_clients"), std::string::npos);
    // The control list's own client can.
    ASSERT_TRUE(ask("dial ISP" + Z, &reply, "127.0.0.1"));
    EXPECT_EQ(reply[0], '2');
    EXPECT_EQ(waitForStatus('1', 10000)[0], '1');
}

TEST_F(DaemonTest, ASourceOutsideTheStatusListGetsNothing) {
    ASSERT_TRUE(daemon.start({"--simulate", "--dial-time", "0.1", "--status-from", "127.0.0.1/32",
                              "--control-from", "127.0.0.0/8"}));
    std::string reply;
    EXPECT_FALSE(ask("connect" + Z, &reply, "127.0.0.77", "127.0.0.1", 400));
    // Not even a dial from the control list gets through without the status list.
    EXPECT_FALSE(ask("dial ISP" + Z, &reply, "127.0.0.77", "127.0.0.1", 400));
    EXPECT_EQ(status("127.0.0.1"), "0" + DEFAULT_LIST);
    // The socket's filter drops them in the kernel: the service never sees them.
    kill(daemon.pid, SIGUSR1);
    EXPECT_TRUE(daemon.waitForLog("counters: received 1, answered 1", 5000)) << daemon.log;
    EXPECT_NE(daemon.log.find("dropped by the kernel: 2"), std::string::npos) << daemon.log;
    EXPECT_EQ(daemon.log.find("no reply to 127.0.0.77:"), std::string::npos) << daemon.log;
}

TEST_F(DaemonTest, PastTheRateLimitOnlyOneRequestInFourIsAnswered) {
    ASSERT_TRUE(
        daemon.start({"--simulate", "--rate", "0.01", "--burst", "5", "--answer-every", "4"}));
    Client c("127.0.0.1", "127.0.0.1");
    int answered = 0;
    std::string reply;
    for (int i = 0; i < 5; i++) {
        c.send("connect" + Z);
        answered += c.receive(&reply, 1000) ? 1 : 0;
    }
    EXPECT_EQ(answered, 5);
    for (int i = 0; i < 8; i++)
        c.send("connect" + Z);
    answered = 0;
    while (c.receive(&reply, 400))
        answered++;
    EXPECT_EQ(answered, 2);
    // Another client keeps its own bucket.
    EXPECT_EQ(status("127.0.0.2"), "0" + DEFAULT_LIST);
    kill(daemon.pid, SIGUSR1);
    EXPECT_TRUE(
        daemon.waitForLog("counters: received 14, answered 8 (2 past the rate limit)", 5000))
        << daemon.log;
    EXPECT_NE(daemon.log.find("rate limited 6"), std::string::npos);
}

TEST_F(DaemonTest, MalformedDatagramsGetNoReplyAndAreCounted) {
    ASSERT_TRUE(daemon.start({"--simulate", "--log-lines", "2"}));
    const std::string datagrams[] = {
        "",                         // empty
        "connect",                  // no NUL
        std::string(1500, 'x'),     // oversize
        std::string(1401, 'x') + Z, // oversize with a NUL
        std::string(9000, 'x'),     // longer than the service's receive buffer
        "\x01\x02\xff\xfe" + Z,     // binary junk
        "connect" + Z + "trailing", // bytes after the NUL
        "dial ISP\n" + Z,           // a control byte
        "status" + Z,               // unknown words
        "CONNECT" + Z,
        "dial" + Z,
        Z,
    };
    Client c("127.0.0.1", "127.0.0.1");
    for (const std::string &d : datagrams)
        c.send(d);
    std::string reply;
    EXPECT_FALSE(c.receive(&reply, 400)) << testing::PrintToString(reply);
    EXPECT_EQ(status(), "0" + DEFAULT_LIST);
    kill(daemon.pid, SIGUSR1);
    EXPECT_TRUE(daemon.waitForLog("counters: received 13, answered 1", 5000)) << daemon.log;
    EXPECT_NE(daemon.log.find("refused: malformed 12 (empty 1, no NUL 1, oversize 3, binary 3, "
                              "unknown word 4)"),
              std::string::npos)
        << daemon.log;
    // Two lines of their own, the rest kept for the window's summary: no line per datagram.
    EXPECT_EQ(occurrences(daemon.log, "dropped a malformed"), 2u);
}

TEST_F(DaemonTest, RefusalsBeyondTheBudgetAreSummarisedOncePerWindow) {
    ASSERT_TRUE(daemon.start({"--simulate", "--log-lines", "1", "--log-window", "0.5"}));
    Client c("127.0.0.1", "127.0.0.1");
    for (int i = 0; i < 6; i++) // at once, well within one window
        c.send("junk" + Z);
    EXPECT_TRUE(daemon.waitForLog("beyond the lines above: malformed 5 (unknown word 5); last "
                                  "from 127.0.0.1:",
                                  3000))
        << daemon.log;
}

TEST_F(DaemonTest, ASourcePortBelow1024GetsNothing) {
    ASSERT_TRUE(daemon.start({"--simulate"}));
    Client c("127.0.0.1", "127.0.0.1", 19); // as from another service (chargen)
    c.send("connect" + Z);
    std::string reply;
    EXPECT_FALSE(c.receive(&reply, 400));
    EXPECT_EQ(status(), "0" + DEFAULT_LIST);
}

TEST_F(DaemonTest, RepliesLeaveFromTheAddressTheRequestWentTo) {
    // With a wildcard bind the reply must still come from 127.0.0.5:7, or the client's
    // connected socket would never see it.
    ASSERT_TRUE(daemon.start({"--simulate", "--listen", "0.0.0.0"}));
    for (const char *target : {"127.0.0.5", "127.0.0.9", "127.0.0.1"}) {
        std::string reply;
        EXPECT_TRUE(ask("connect" + Z, &reply, "127.0.0.1", target)) << target;
        EXPECT_EQ(reply, "0" + DEFAULT_LIST);
    }
}

TEST_F(DaemonTest, RequestsSentToABroadcastAddressGetNothing) {
    ASSERT_TRUE(daemon.start({"--simulate", "--listen", "0.0.0.0"}));
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on), 0);
    for (const char *target : {"255.255.255.255", "127.255.255.255"}) {
        struct sockaddr_in to;
        memset(&to, 0, sizeof to);
        to.sin_family = AF_INET;
        to.sin_port = htons(7);
        inet_pton(AF_INET, target, &to.sin_addr);
        const std::string query = "connect" + Z;
        EXPECT_EQ(sendto(fd, query.data(), query.size(), 0, (struct sockaddr *)&to, sizeof to),
                  (ssize_t)query.size())
            << target << ": " << strerror(errno);
    }
    struct pollfd p = {fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 400), 0); // no reply from anywhere
    close(fd);
    EXPECT_EQ(status(), "0" + DEFAULT_LIST);
    // The limited broadcast leaves loopback from 0.0.0.0, which the socket's filter drops in the
    // kernel (not in status_clients); the one from 127.0.0.1 reaches the service's own check.
    kill(daemon.pid, SIGUSR1);
    EXPECT_TRUE(daemon.waitForLog("sent to a broadcast address 1", 5000)) << daemon.log;
}

TEST_F(DaemonTest, SeveralListenAddressesAreServed) {
    ASSERT_TRUE(daemon.start({"--simulate", "--listen", "127.0.0.3", "--listen", "127.0.0.4"}));
    std::string reply;
    EXPECT_TRUE(ask("connect" + Z, &reply, "127.0.0.1", "127.0.0.3"));
    EXPECT_TRUE(ask("connect" + Z, &reply, "127.0.0.1", "127.0.0.4"));
    EXPECT_FALSE(ask("connect" + Z, &reply, "127.0.0.1", "127.0.0.1", 300));
}

TEST_F(DaemonTest, ALongListIsCutToOneDatagramAndThatIsLogged) {
    std::vector<std::string> args = {"--simulate"};
    for (int i = 0; i < 8; i++) {
        args.push_back("--connection");
        args.push_back(std::string(200, (char)('a' + i)));
    }
    ASSERT_TRUE(daemon.start(args));
    std::string reply = status();
    EXPECT_EQ(reply.size(), 1 + 6 * 201u);
    EXPECT_EQ(reply.back(), '\n');
    EXPECT_TRUE(daemon.waitForLog("2 entries left off at the end", 5000)) << daemon.log;
}

// ---- configured connections ----

// Scripts of a connection: dial records its arguments and environment and marks the connection
// up, hangup marks it down, check exits 0 while it is up.
struct Scripts {
    TempDir dir;
    std::string dial, hangup, check, slow, args;
    Scripts() {
        args = dir.path + "/args";
        dial = dir.file("dial.sh",
                        "#!/bin/sh\n"
                        "printf 'dial' >>\"" +
                            args +
                            "\"\n"
                            "for a in \"$@\"; do printf ' [%s]' \"$a\" >>\"" +
                            args +
                            "\"; done\n"
                            "echo >>\"" +
                            args +
                            "\"\n"
                            "env >\"" +
                            dir.path +
                            "/env\"\n"
                            "touch \"" +
                            dir.path + "/up-$1\"\n",
                        true);
        hangup = dir.file("hangup.sh",
                          "#!/bin/sh\n"
                          "printf 'hangup' >>\"" +
                              args +
                              "\"\n"
                              "for a in \"$@\"; do printf ' [%s]' \"$a\" >>\"" +
                              args +
                              "\"; done\n"
                              "echo >>\"" +
                              args +
                              "\"\n"
                              "rm -f \"" +
                              dir.path + "/up-$1\"\n",
                          true);
        check = dir.file("check.sh", "#!/bin/sh\ntest -e \"" + dir.path + "/up-$1\"\n", true);
        slow = dir.file("slow.sh",
                        "#!/bin/sh\necho $$ >\"" + dir.path + "/slow-pid\"\nexec sleep 30\n", true);
    }
    std::string connection(const std::string &name, const std::string &key,
                           const std::string &extra = "") {
        return "[[connection]]\n"
               "name = \"" +
               name +
               "\"\n"
               "check = [\"" +
               check + "\", \"" + key +
               "\"]\n"
               "dial = [\"" +
               dial + "\", \"" + key +
               "\", \"two words\", \"$HOME\", \"*\"]\n"
               "hangup = [\"" +
               hangup + "\", \"" + key +
               "\"]\n"
               "settle_time = 2\n" +
               extra;
    }
};

TEST_F(DaemonTest, ConfiguredCommandsRunAsArgumentListsAndTheCheckTellsTheState) {
    Scripts s;
    std::string config =
        s.dir.file("linklampd.toml", s.connection("My ISP", "isp") + "[[connection]]\n"
                                                                     "name = \"Loopback\"\n"
                                                                     "interface = \"lo\"\n"
                                                                     "dial = [\"/bin/true\"]\n"
                                                                     "hangup = [\"/bin/true\"]\n"
                                                                     "[[connection]]\n"
                                                                     "name = \"Missing\"\n"
                                                                     "interface = \"nosuch0\"\n"
                                                                     "dial = [\"/bin/true\"]\n"
                                                                     "hangup = [\"/bin/true\"]\n");
    ASSERT_TRUE(daemon.start({"--config", config, "--allow-root"})) << daemon.log;
    const std::string down = "1My" + NBSP + "ISP\n<Loopback>\nMissing\n";
    EXPECT_EQ(status(), down); // lo is up, so the gateway is up
    std::string reply;
    ASSERT_TRUE(ask("dial My" + NBSP + "ISP" + Z, &reply));
    EXPECT_EQ(reply[0], '2');
    EXPECT_EQ(waitForStatus('1', 10000), "1<My" + NBSP + "ISP>\n<Loopback>\nMissing\n");
    EXPECT_EQ(readFile(s.args), "dial [isp] [two words] [$HOME] [*]\n");
    // The command's environment is the fixed one, nothing of the service's.
    std::string env = readFile(s.dir.path + "/env");
    EXPECT_EQ(env.find("LINKLAMP_NETNS"), std::string::npos) << env;
    EXPECT_NE(env.find("LC_ALL=C"), std::string::npos);

    ASSERT_TRUE(ask("hangup My" + NBSP + "ISP" + Z, &reply));
    EXPECT_EQ(reply[0], '2');
    EXPECT_EQ(waitForStatus('1', 10000), down);
    EXPECT_EQ(readFile(s.args), "dial [isp] [two words] [$HOME] [*]\nhangup [isp]\n");
    EXPECT_TRUE(daemon.waitForLog("hang-up of 'My ISP' (requested by 127.0.0.1:", 5000));
    EXPECT_NE(daemon.log.find("succeeded; it is down"), std::string::npos) << daemon.log;
    // Each change the check saw is logged once, with its cause.
    EXPECT_EQ(occurrences(daemon.log, "connection 'My ISP' is up, after its dial (requested by "
                                      "127.0.0.1:"),
              1u)
        << daemon.log;
    EXPECT_EQ(occurrences(daemon.log, "connection 'My ISP' is down, after its hang-up (requested "
                                      "by 127.0.0.1:"),
              1u)
        << daemon.log;
    EXPECT_EQ(occurrences(daemon.log, "connection 'Loopback' is"), 0u) << daemon.log;
}

TEST_F(DaemonTest, AnInterfaceTellsTheStateAndRealCommandsChangeIt) {
    // A veth pair inside the private namespace stands for the gateway's WAN interface: it is
    // running only while both ends are up.
    const char *ip = access("/usr/sbin/ip", X_OK) == 0 ? "/usr/sbin/ip" : "/sbin/ip";
    if (system((std::string(ip) + " link del llta 2>/dev/null").c_str()) != 0) {
        // none left over from an earlier run: as it should be
    }
    if (system((std::string(ip) + " link add llta type veth peer name lltb 2>/dev/null").c_str()) !=
        0)
        SKIP_OUTSIDE_TEST_NAMESPACE("no veth interfaces here");
    ASSERT_EQ(system((std::string(ip) + " link set lltb up").c_str()), 0);
    TempDir dir;
    const std::string args = std::string("[\"") + ip + "\", \"link\", \"set\", \"llta\", ";
    std::string config = dir.file("linklampd.toml", "[[connection]]\n"
                                                    "name = \"WAN\"\n"
                                                    "interface = \"llta\"\n"
                                                    "dial = " +
                                                        args +
                                                        "\"up\"]\n"
                                                        "hangup = " +
                                                        args +
                                                        "\"down\"]\n"
                                                        "settle_time = 3\n");
    ASSERT_TRUE(daemon.start({"--config", config, "--allow-root"})) << daemon.log;
    EXPECT_EQ(status(), "0WAN\n");
    std::string reply;
    ASSERT_TRUE(ask("dial WAN" + Z, &reply));
    EXPECT_EQ(reply[0], '2');
    EXPECT_EQ(waitForStatus('1', 10000), "1<WAN>\n");
    ASSERT_TRUE(ask("hangup WAN" + Z, &reply));
    EXPECT_EQ(reply[0], '2');
    EXPECT_EQ(waitForStatus('0', 10000), "0WAN\n");
    EXPECT_TRUE(daemon.waitForLog("hang-up of 'WAN' (requested by 127.0.0.1:", 5000));
    EXPECT_NE(daemon.log.find("succeeded; it is down"), std::string::npos) << daemon.log;
    EXPECT_EQ(system((std::string(ip) + " link del llta").c_str()), 0);
}

TEST_F(DaemonTest, AChangeOutsideTheServiceShowsWithinAboutASecond) {
    Scripts s;
    std::string config = s.dir.file("linklampd.toml", s.connection("ISP", "isp"));
    ASSERT_TRUE(daemon.start({"--config", config, "--allow-root"})) << daemon.log;
    EXPECT_EQ(status(), "0ISP\n");
    s.dir.file("up-isp", "");
    int64_t start = nowMs();
    EXPECT_EQ(waitForStatus('1', 10000), "1<ISP>\n");
    EXPECT_LT(nowMs() - start, 2500);
    unlink((s.dir.path + "/up-isp").c_str());
    EXPECT_EQ(waitForStatus('0', 10000), "0ISP\n");
    EXPECT_EQ(readFile(s.args), ""); // nothing was dialled
    EXPECT_TRUE(daemon.waitForLog("connection 'ISP' is down, on its own", 5000)) << daemon.log;
    EXPECT_EQ(occurrences(daemon.log, "connection 'ISP' is up, on its own"), 1u) << daemon.log;
    EXPECT_EQ(occurrences(daemon.log, "connection 'ISP' is down, on its own"), 1u) << daemon.log;
}

TEST_F(DaemonTest, ACommandPastItsTimeLimitIsStoppedAndTheDialFails) {
    Scripts s;
    std::string config = s.dir.file("linklampd.toml", "[[connection]]\n"
                                                      "name = \"Slow\"\n"
                                                      "check = [\"" +
                                                          s.check +
                                                          "\", \"slow\"]\n"
                                                          "dial = [\"" +
                                                          s.slow +
                                                          "\"]\n"
                                                          "hangup = [\"/bin/true\"]\n"
                                                          "command_timeout = 0.5\n");
    ASSERT_TRUE(daemon.start({"--config", config, "--allow-root"})) << daemon.log;
    std::string reply;
    ASSERT_TRUE(ask("dial Slow" + Z, &reply));
    EXPECT_EQ(reply[0], '2');
    EXPECT_EQ(waitForStatus('0', 10000), "0Slow\n");
    EXPECT_TRUE(daemon.waitForLog("failed: stopped after its time limit", 5000)) << daemon.log;
    pid_t slow = (pid_t)atoi(readFile(s.dir.path + "/slow-pid").c_str());
    ASSERT_GT(slow, 0);
    EXPECT_NE(kill(slow, 0), 0); // gone (and reaped)
}

TEST_F(DaemonTest, ACheckThatHangsCountsAsDownWithinItsTimeLimit) {
    Scripts s;
    std::string hang = s.dir.file("hang.sh", "#!/bin/sh\nexec sleep 30\n", true);
    std::string config = s.dir.file("linklampd.toml", "[[connection]]\n"
                                                      "name = \"Hung\"\n"
                                                      "check = [\"" +
                                                          hang +
                                                          "\"]\n"
                                                          "check_timeout = 0.2\n"
                                                          "dial = [\"/bin/true\"]\n"
                                                          "hangup = [\"/bin/true\"]\n");
    ASSERT_TRUE(daemon.start({"--config", config, "--allow-root"})) << daemon.log;
    std::string reply;
    int64_t start = nowMs();
    ASSERT_TRUE(ask("connect" + Z, &reply, "127.0.0.1", "127.0.0.1", 3000));
    EXPECT_EQ(reply, "0Hung\n");
    EXPECT_LT(nowMs() - start, 2000);
    EXPECT_TRUE(daemon.waitForLog("check of 'Hung' timed out; taking it as down", 1000));
}

TEST_F(DaemonTest, NamesWithShellMetacharactersPathsAndFormatsNeverReachACommand) {
    Scripts s;
    const std::string marker = s.dir.path + "/pwned";
    // A configured name full of such characters is fine: it only selects its connection.
    const std::string evil = "x; touch " + marker + " $(id) `id` ../../bin/sh %s%n%x";
    std::string config = s.dir.file("linklampd.toml", s.connection(evil, "evil"));
    ASSERT_TRUE(daemon.start({"--config", config, "--allow-root", "--log-lines", "100"}))
        << daemon.log;
    std::string wire = evil;
    for (char &c : wire)
        if (c == ' ')
            c = '\xA0';
    // Requests whose names are not configured: nothing runs.
    const std::string requests[] = {
        "dial ; touch " + marker + Z,
        "dial $(touch " + marker + ")" + Z,
        "dial `touch " + marker + "`" + Z,
        "dial ../../../../bin/sh" + Z,
        "dial /bin/sh" + Z,
        "dial %s%n%s%n%x%x" + Z,
        "dial " + evil + Z, // with real spaces: not the name as it travels
        "hangup " + wire + "; id" + Z,
    };
    for (const std::string &r : requests) {
        std::string reply;
        ASSERT_TRUE(ask(r, &reply)) << testing::PrintToString(r);
        EXPECT_EQ(reply, "0" + wire + "\n");
    }
    EXPECT_TRUE(daemon.waitForLog("dial of '%s%n%s%n%x%x' from", 5000)) << daemon.log;
    // No command ran, then or later.
    EXPECT_TRUE(staysFor(
        [&] { return readFile(s.args).empty() && access(marker.c_str(), F_OK) != 0; }, 300))
        << readFile(s.args);
    // The configured name, as it travels: its own configured arguments and nothing else.
    std::string reply;
    ASSERT_TRUE(ask("dial " + wire + Z, &reply));
    EXPECT_EQ(reply[0], '2');
    EXPECT_EQ(waitForStatus('1', 10000), "1<" + wire + ">\n");
    EXPECT_EQ(readFile(s.args), "dial [evil] [two words] [$HOME] [*]\n");
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
    EXPECT_EQ(status()[0], '1');
}

TEST_F(DaemonTest, AFileWithoutConnectionsAnswersZeroWithAnEmptyList) {
    TempDir dir;
    std::string config = dir.file("fresh.toml", "[service]\n"
                                                "listen = [\"127.0.0.1\"]\n");
    ASSERT_TRUE(daemon.start({"--config", config, "--allow-root"})) << daemon.log;
    EXPECT_EQ(status(), "0");
    EXPECT_EQ(status("127.0.0.9"), "0");
    EXPECT_NE(daemon.log.find("warning: " + config + ": no [[connection]] is configured"),
              std::string::npos)
        << daemon.log;
}

TEST_F(DaemonTest, ABadConfigurationIsRefusedWithFileAndLine) {
    TempDir dir;
    std::string config = dir.file("bad.toml", "[service]\n"
                                              "listen = [\"127.0.0.1\"]\n"
                                              "[[connection]]\n"
                                              "name = \"a\\tb\"\n"
                                              "interface = \"ppp0\"\n"
                                              "dial = [\"pon\"]\n"
                                              "hangup = [\"/usr/bin/poff\"]\n");
    EXPECT_FALSE(daemon.start({"--config", config, "--allow-root"}));
    EXPECT_EQ(daemon.wait(3000), 1);
    EXPECT_NE(daemon.log.find(config + ":4: connection name 'a\\x09b' contains"), std::string::npos)
        << daemon.log;
    EXPECT_NE(daemon.log.find(config + ":6: dial: the program 'pon' must be given by its "
                                       "absolute path"),
              std::string::npos);
    EXPECT_NE(daemon.log.find("not starting: 2 problems in the configuration"), std::string::npos);
    std::string reply;
    EXPECT_FALSE(ask("connect" + Z, &reply, "127.0.0.1", "127.0.0.1", 200));
}

TEST_F(DaemonTest, CheckConfigReportsWithoutServing) {
    Scripts s;
    std::string config = s.dir.file("linklampd.toml", s.connection("ISP", "isp"));
    std::string command = std::string(LINKLAMPD_PATH) + " --config " + config +
                          " --check-config --allow-root > " + s.dir.path + "/out 2>&1";
    EXPECT_EQ(system(command.c_str()), 0);
    EXPECT_NE(readFile(s.dir.path + "/out").find("configuration OK, 1 connection, 0 hosts to wake"),
              std::string::npos);
}

TEST_F(DaemonTest, StartedAsRootWithoutAUserToBecomeItRefusesToServe) {
    if (geteuid() != 0)
        SKIP_OUTSIDE_TEST_NAMESPACE("needs to run as root (of the private namespace)");
    Scripts s;
    std::string config = s.dir.file("linklampd.toml", s.connection("ISP", "isp"));
    EXPECT_FALSE(daemon.start({"--config", config}));
    EXPECT_EQ(daemon.wait(3000), 1);
    EXPECT_NE(daemon.log.find("refusing to run: started as root without a user to become"),
              std::string::npos)
        << daemon.log;
}

// Started as root with a user to become, the service binds, then serves as that user with no
// capability left, and its commands run as that user too.
TEST_F(DaemonTest, StartedAsRootItServesAsTheUserWithoutCapabilities) {
    if (geteuid() != 0)
        SKIP_OUTSIDE_TEST_NAMESPACE("needs to run as root (of the private namespace)");
    TempDir dir;
    std::string out = dir.path + "/out";
    ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
    ASSERT_EQ(chmod(out.c_str(), 0777), 0); // (the umask aside) nobody writes here
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    std::string config =
        dir.file("linklampd.toml", "[service]\nuser = \"nobody\"\n"
                                   "[[connection]]\nname = \"ISP\"\ninterface = \"llnone0\"\n"
                                   "dial = [\"/bin/sh\", \"-c\", \"id -u > " +
                                       out + "/dial-uid\"]\nhangup = [\"/bin/true\"]\n");
    ASSERT_TRUE(daemon.start({"--config", config})) << daemon.log;
    EXPECT_NE(daemon.log.find(", as uid 65534"), std::string::npos) << daemon.log;
    std::string procStatus = readFile("/proc/" + std::to_string(daemon.pid) + "/status");
    EXPECT_NE(procStatus.find("\nUid:\t65534\t65534\t65534\t65534\n"), std::string::npos)
        << procStatus;
    EXPECT_NE(procStatus.find("\nGid:\t65534\t65534\t65534\t65534\n"), std::string::npos)
        << procStatus;
    for (const char *set : {"CapInh", "CapPrm", "CapEff", "CapAmb"})
        EXPECT_NE(procStatus.find(std::string("\n") + set + ":\t0000000000000000\n"),
                  std::string::npos)
            << set << "\n"
            << procStatus;
    std::string reply;
    ASSERT_TRUE(ask("dial ISP" + Z, &reply));
    EXPECT_EQ(reply[0], '2');
    for (int i = 0; i < 100 && readFile(out + "/dial-uid").empty(); i++)
        usleep(50 * 1000);
    EXPECT_EQ(readFile(out + "/dial-uid"), "65534\n");
}

// Runs command through the shell with both output streams in one text; its exit status.
int runCapture(const std::string &command, std::string *output) {
    std::string text;
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return -1;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        text.append(buffer, n);
    int status = pclose(p);
    *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every check of the start that needs neither the port nor the network is made by
// --check-config too, and both name the file, the line and the key.
TEST_F(DaemonTest, CheckConfigAndTheStartRefuseWhatTheStartCannotRun) {
    TempDir dir;
    std::string plain = dir.file("plain", "#!/bin/sh\n");
    const std::string IF = "interface = \"lo\"\n";
    const std::string DIAL = "dial = [\"/bin/true\"]\n";
    const std::string HANG = "hangup = [\"/bin/true\"]\n";
    const struct {
        std::string text;
        const char *expected; // after "PATH:"
        bool onlyAsRoot;      // a check that applies to a process that is root
        bool allowRoot;
    } cases[] = {
        {"[service]\nuser = \"no-such-user-here\"\n[[connection]]\nname = \"a\"\n" + IF + DIAL +
             HANG,
         "2: user: no such user 'no-such-user-here'", false, true},
        {"[service]\nuser = \"root\"\n[[connection]]\nname = \"a\"\n" + IF + DIAL + HANG,
         "2: user: 'root' is root", false, true},
        {"[[connection]]\nname = \"a\"\n" + IF + "dial = [\"/nonexistent/dial\", \"x\"]\n" + HANG,
         "4: dial: the program '/nonexistent/dial' does not exist", false, true},
        {"[[connection]]\nname = \"a\"\n" + IF + DIAL + "hangup = [\"" + plain + "\"]\n",
         "5: hangup: the program '", false, true},
        {"[[connection]]\nname = \"a\"\ncheck = [\"" + dir.path + "\"]\n" + DIAL + HANG,
         "3: check: the program '", false, true},
        {"[service]\nstatus_clients = [\"127.0.0.1\"]\ncontrol_clients = [\"127.0.0.0/8\"]\n"
         "[[connection]]\nname = \"a\"\n" +
             IF + DIAL + HANG,
         "3: control_clients: 127.0.0.0/8 is not within status_clients", false, true},
        {"[[connection]]\nname = \"a\"\n" + IF + DIAL + HANG,
         " user: started as root without a user to become", true, false},
    };
    int k = 0;
    for (const auto &c : cases) {
        if (c.onlyAsRoot && geteuid() != 0)
            continue;
        std::string config = dir.file(("bad" + std::to_string(k++) + ".toml").c_str(), c.text);
        std::string output;
        std::string command = std::string(LINKLAMPD_PATH) + " --config " + config +
                              " --check-config" + (c.allowRoot ? " --allow-root" : "");
        EXPECT_EQ(runCapture(command, &output), 1) << c.text << output;
        EXPECT_NE(output.find(config + ":" + c.expected), std::string::npos) << c.expected << "\n"
                                                                             << output;
        if (c.onlyAsRoot)
            continue; // the start refuses that one when it gives up root, as tested elsewhere
        Daemon d;
        std::vector<std::string> args = {"--config", config};
        if (c.allowRoot)
            args.push_back("--allow-root");
        EXPECT_FALSE(d.start(args)) << c.text;
        EXPECT_EQ(d.wait(3000), 1);
        EXPECT_NE(d.log.find(config + ":" + c.expected), std::string::npos) << d.log;
    }
    // A file anyone may change decides what runs: refused.
    std::string open = dir.file("open.toml", "[[connection]]\nname = \"a\"\n" + IF + DIAL + HANG);
    chmod(open.c_str(), 0666);
    std::string output;
    EXPECT_EQ(runCapture(std::string(LINKLAMPD_PATH) + " --config " + open +
                             " --check-config --allow-root",
                         &output),
              1);
    EXPECT_NE(output.find(open + ": writable by others or by a group other than root's (mode "
                                 "0666)"),
              std::string::npos)
        << output;
}

// What is allowed but doubtful is a warning: an address that is not (yet) on this machine, which
// the service starts without and awaits, a file without connections, which the service then
// serves with an empty list.
TEST_F(DaemonTest, CheckConfigWarnsOfAnAbsentAddressAndAFileWithoutConnections) {
    TempDir dir;
    std::string absent = dir.file("absent.toml", "[service]\nlisten = [\"192.0.2.1\"]\n"
                                                 "[[connection]]\nname = \"a\"\n"
                                                 "interface = \"lo\"\ndial = [\"/bin/true\"]\n"
                                                 "hangup = [\"/bin/true\"]\n");
    std::string output;
    EXPECT_EQ(runCapture(std::string(LINKLAMPD_PATH) + " --config " + absent +
                             " --check-config --allow-root",
                         &output),
              0)
        << output;
    EXPECT_NE(output.find("warning: " + absent +
                          ":2: listen: 192.0.2.1 is not an address of "
                          "this machine now; the service serves it once it appears"),
              std::string::npos)
        << output;
    {
        Daemon awaiting;
        ASSERT_TRUE(awaiting.start({"--config", absent, "--allow-root"})) << awaiting.log;
        EXPECT_NE(awaiting.log.find("1 connection, serving no address yet, awaiting 192.0.2.1:7 "
                                    "(not this machine's addresses yet)"),
                  std::string::npos)
            << awaiting.log;
    }
    std::string empty = dir.file("empty.toml", "[service]\nlisten = [\"127.0.0.1\"]\n");
    EXPECT_EQ(runCapture(std::string(LINKLAMPD_PATH) + " --config " + empty +
                             " --check-config --allow-root",
                         &output),
              0)
        << output;
    EXPECT_NE(output.find("warning: " + empty + ": no [[connection]] is configured"),
              std::string::npos)
        << output;
    ASSERT_TRUE(daemon.start({"--config", empty, "--allow-root"})) << daemon.log;
    EXPECT_EQ(status(), "0");
    EXPECT_NE(daemon.log.find("no [[connection]] is configured"), std::string::npos);
}

// A name with white space at an end works, but --check-config points at it, naming the key.
TEST_F(DaemonTest, CheckConfigWarnsOfANameWithSpacesAtItsEnds) {
    TempDir dir;
    std::string config = dir.file("linklampd.toml", "[[connection]]\nname = \"Trail \"\n"
                                                    "interface = \"lo\"\ndial = [\"/bin/true\"]\n"
                                                    "hangup = [\"/bin/true\"]\n"
                                                    "[[connection]]\nname = \"Plain\"\n"
                                                    "interface = \"lo\"\ndial = [\"/bin/true\"]\n"
                                                    "hangup = [\"/bin/true\"]\n");
    std::string output;
    EXPECT_EQ(runCapture(std::string(LINKLAMPD_PATH) + " --config " + config +
                             " --check-config --allow-root",
                         &output),
              0)
        << output;
    EXPECT_NE(output.find("warning: " + config +
                          ":2: name: connection name 'Trail ' begins or "
                          "ends with white space"),
              std::string::npos)
        << output;
    EXPECT_EQ(occurrences(output, "white space"), 1u) << output;
    EXPECT_NE(output.find("configuration OK, 2 connections, 0 hosts to wake"), std::string::npos)
        << output;
}

// With standard error the journal's stream (JOURNAL_STREAM names its device and inode), lines
// have no "linklampd:" prefix, which the journal adds itself; any other standard error has it.
TEST_F(DaemonTest, NoPrefixWhenStandardErrorIsTheJournal) {
    TempDir dir;
    std::string bad = dir.file("bad.toml", "[service]\nlisten = 7\n");
    std::string out = dir.path + "/err";
    std::string run = std::string(LINKLAMPD_PATH) + " --config " + bad;
    std::string output;
    // The journal: JOURNAL_STREAM names the very file standard error is.
    EXPECT_EQ(runCapture("(exec 2>" + out + "; JOURNAL_STREAM=$(stat -c %d:%i " + out + ") exec " +
                             run + ")",
                         &output),
              1);
    std::string err = readFile(out);
    EXPECT_NE(err.find("not starting: 1 problem"), std::string::npos) << err;
    EXPECT_EQ(err.find("linklampd:"), std::string::npos) << err;
    // Another stream than the one named: the prefix stays.
    EXPECT_EQ(runCapture("JOURNAL_STREAM=1:1 " + run, &output), 1);
    EXPECT_NE(output.find("linklampd: not starting: 1 problem"), std::string::npos) << output;
}

// The check says what a start would do, not that anything is not starting; under the journal
// (the unit's ExecStartPre=) it leaves the warnings to the service, which logs them as it starts,
// so that each is said once per start.
TEST_F(DaemonTest, CheckConfigWordsAndWarningsUnderTheJournal) {
    TempDir dir;
    std::string bad = dir.file("bad.toml", "[service]\nlisten = 7\nrate = \"x\"\n");
    std::string empty = dir.file("empty.toml", "[service]\nlisten = [\"127.0.0.1\"]\n");
    std::string out = dir.path + "/err";
    struct Case {
        const char *what;
        std::string file;
        bool journal;
        int code;
        const char *says;    // must be there
        const char *saysNot; // must not
    } cases[] = {
        {"a bad file", bad, false, 1,
         "the configuration has 2 problems; linklampd would not start with it", "not starting"},
        {"a bad file under the journal", bad, true, 1,
         "the configuration has 2 problems; linklampd would not start with it", "not starting"},
        {"a warning", empty, false, 0, "warning: ", "would not start"},
        {"a warning under the journal", empty, true, 0, "configuration OK", "warning: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string run =
            std::string(LINKLAMPD_PATH) + " --config " + c.file + " --check-config --allow-root";
        std::string output;
        std::string shell = c.journal ? "(exec 2>" + out + " >>" + out +
                                            "; JOURNAL_STREAM=$(stat -c %d:%i " + out + ") exec " +
                                            run + ")"
                                      : "(exec 2>" + out + " >>" + out + "; exec " + run + ")";
        EXPECT_EQ(runCapture(shell, &output), c.code);
        std::string said = readFile(out);
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_EQ(said.find(c.saysNot), std::string::npos) << said;
    }
}

// After the start and each reload, one line per connection says its state and how it is known.
TEST_F(DaemonTest, EachConnectionsLineSaysItsStateAndHowItIsKnown) {
    Scripts s;
    std::string config = s.dir.file("linklampd.toml", s.connection("ISP", "isp"));
    ASSERT_TRUE(daemon.start({"--config", config, "--allow-root"})) << daemon.log;
    EXPECT_TRUE(daemon.waitForLog("connection 'ISP': ", 2000)) << daemon.log;
    size_t line = daemon.log.find("connection 'ISP': ");
    ASSERT_NE(line, std::string::npos);
    std::string text = daemon.log.substr(line, daemon.log.find('\n', line) - line);
    EXPECT_NE(text.find(", up while its check '/"), std::string::npos) << text;
    EXPECT_NE(text.find("exits with 0"), std::string::npos) << text;
    EXPECT_EQ(daemon.log.find("connection 'ISP'\n"), std::string::npos) << daemon.log;
}

// --reload run as root asks a service that became another user: it takes that user first, so
// that the service's answer reaches it.
TEST_F(DaemonTest, TheReloadCommandAsRootReachesAServiceOfAnotherUser) {
    if (geteuid() != 0)
        SKIP_OUTSIDE_TEST_NAMESPACE("needs to run as root (of the private namespace)");
    TempDir dir;
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    const std::string connection = "[[connection]]\nname = \"ISP\"\ninterface = \"lo\"\n"
                                   "dial = [\"/bin/true\"]\nhangup = [\"/bin/true\"]\n";
    std::string config = dir.file("linklampd.toml", "[service]\nuser = \"nobody\"\n" + connection);
    ASSERT_TRUE(daemon.start({"--config", config})) << daemon.log;
    if (daemon.log.find(", as uid 65534") == std::string::npos)
        SKIP_OUTSIDE_TEST_NAMESPACE("no second user to become here: " << daemon.log);
    dir.file("linklampd.toml", "[service]\nuser = \"nobody\"\n" + connection +
                                   "[[connection]]\nname = \"Two\"\ninterface = \"lo\"\n"
                                   "dial = [\"/bin/true\"]\nhangup = [\"/bin/true\"]\n");
    std::string output;
    EXPECT_EQ(runCapture(std::string(LINKLAMPD_PATH) + " --reload " + std::to_string(daemon.pid),
                         &output),
              0)
        << output << daemon.log;
    EXPECT_EQ(status(), "1<ISP>\n<Two>\n");
}

// A datagram socket of the test's own in the place of systemd's notify socket (NOTIFY_SOCKET).
struct NotifySocket {
    TempDir dir;
    std::string path;
    int fd = -1;
    NotifySocket() {
        path = dir.path + "/notify";
        fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un a;
        memset(&a, 0, sizeof a);
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        if (bind(fd, (struct sockaddr *)&a, sizeof a) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~NotifySocket() {
        if (fd >= 0)
            close(fd);
    }
    // The next message that comes within ms, else "".
    std::string next(int ms) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, ms) != 1)
            return "";
        char buffer[4096];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, (size_t)n) : "";
    }
};

// Whether a mapping of process pid names a file whose name holds library.
bool mapsLibrary(pid_t pid, const char *library) {
    return readFile("/proc/" + std::to_string(pid) + "/maps").find(library) != std::string::npos;
}

// Under Type=notify systemd learns when the service answers, reloads and stops.
TEST_F(DaemonTest, TheNotifySocketHearsReadyReloadingAndStopping) {
    Scripts s;
    std::string config = s.dir.file("linklampd.toml", s.connection("ISP", "isp"));
    NotifySocket notify;
    ASSERT_GE(notify.fd, 0);
    setenv("NOTIFY_SOCKET", notify.path.c_str(), 1);
    bool started = daemon.start({"--config", config, "--allow-root"});
    unsetenv("NOTIFY_SOCKET");
    ASSERT_TRUE(started) << daemon.log;
    std::string message = notify.next(2000);
    EXPECT_NE(message.find("READY=1"), std::string::npos) << message;
    EXPECT_EQ(status(), "0ISP\n"); // ready means answering
    // libsystemd is loaded for each message only: once the loop answers again it is unloaded.
    EXPECT_FALSE(mapsLibrary(daemon.pid, "libsystemd"));
    s.dir.file("linklampd.toml", s.connection("ISP", "isp") + s.connection("Two", "two"));
    kill(daemon.pid, SIGHUP);
    message = notify.next(2000);
    EXPECT_NE(message.find("RELOADING=1"), std::string::npos) << message;
    message = notify.next(2000);
    EXPECT_NE(message.find("READY=1"), std::string::npos) << message;
    EXPECT_EQ(status(), "0ISP\nTwo\n"); // ready again: the new file is in force
    kill(daemon.pid, SIGTERM);
    message = notify.next(2000);
    EXPECT_NE(message.find("STOPPING=1"), std::string::npos) << message;
    EXPECT_EQ(daemon.wait(3000), 0);
    EXPECT_EQ(notify.next(200), "");
}

// libsystemd is loaded only when systemd listens (NOTIFY_SOCKET): a libsystemd.so.0 that cannot
// be loaded (first on LD_LIBRARY_PATH here) is never tried without it, and with it each message
// that cannot be sent gets a log line naming the library, while the service serves as ever.
TEST_F(DaemonTest, LibsystemdIsLoadedOnlyWhenSystemdListens) {
    TempDir libraries;
    libraries.file("libsystemd.so.0", "not a library\n");
    struct Case {
        bool listening;
        size_t complaints;
    } cases[] = {{false, 0}, {true, 2}};
    for (const Case &c : cases) {
        Scripts s;
        std::string config = s.dir.file("linklampd.toml", s.connection("ISP", "isp"));
        NotifySocket notify;
        ASSERT_GE(notify.fd, 0);
        if (c.listening)
            setenv("NOTIFY_SOCKET", notify.path.c_str(), 1);
        setenv("LD_LIBRARY_PATH", libraries.path.c_str(), 1);
        bool started = daemon.start({"--config", config, "--allow-root"});
        unsetenv("LD_LIBRARY_PATH");
        unsetenv("NOTIFY_SOCKET");
        ASSERT_TRUE(started) << daemon.log;
        EXPECT_EQ(status(), "0ISP\n") << c.listening;
        EXPECT_FALSE(mapsLibrary(daemon.pid, "libsystemd")) << c.listening;
        EXPECT_EQ(daemon.stop(), 0) << c.listening << daemon.log;
        EXPECT_EQ(occurrences(daemon.log, "cannot tell systemd"), c.complaints) << daemon.log;
        if (c.listening) {
            EXPECT_NE(daemon.log.find("cannot tell systemd READY=1: " + libraries.path +
                                      "/libsystemd.so.0: "),
                      std::string::npos)
                << daemon.log;
            EXPECT_NE(daemon.log.find("cannot tell systemd STOPPING=1: "), std::string::npos)
                << daemon.log;
        }
        EXPECT_EQ(notify.next(100), "");
        daemon.log.clear();
    }
}

// The unit's ExecReload: "linklampd --reload PID" signals the service and waits for the
// outcome: 0 once the new file is in force, 1 when it was refused, 3 when it needs a restart.
// A refused file leaves nothing of itself in force, also when it was read whole and only the
// check of the machine refused it.
TEST_F(DaemonTest, TheReloadCommandWaitsForTheOutcome) {
    Scripts s;
    std::string config = s.dir.file("linklampd.toml", s.connection("ISP", "isp"));
    ASSERT_TRUE(daemon.start({"--config", config, "--allow-root"})) << daemon.log;
    const std::string reload =
        std::string(LINKLAMPD_PATH) + " --reload " + std::to_string(daemon.pid);
    const std::string host = "[[host]]\nname = \"NAS\"\nmac = \"00-00-5e-00-53-02\"\n"
                             "interface = \"lo\"\n";
    std::string output;
    struct Case {
        const char *what;
        std::string file;
        int code;
        const char *says;
        std::string statusAfter;
        std::string hostsAfter;
    } cases[] = {
        {"a good file", s.connection("ISP", "isp") + s.connection("Two", "two"), 0,
         "the new configuration is in force", "0ISP\nTwo\n", "hosts\n"},
        {"a bad file", "[service]\nlisten = 7\n" + s.connection("Three", "three") + host, 1,
         "refused the configuration; the old one stays", "0ISP\nTwo\n", "hosts\n"},
        {"a file the machine's check refuses",
         s.connection("ISP", "isp") +
             "[[connection]]\nname = \"Three\"\ninterface = \"lo\"\n"
             "dial = [\"/nonexistent/dial\"]\nhangup = [\"/bin/true\"]\n" +
             host,
         1, "refused the configuration; the old one stays", "0ISP\nTwo\n", "hosts\n"},
        {"a listen change",
         "[service]\nlisten = [\"127.0.0.1\", \"127.0.0.2\"]\n" + s.connection("ISP", "isp"), 3,
         "restart the service", "0ISP\n", "hosts\n"},
    };
    for (const Case &c : cases) {
        s.dir.file("linklampd.toml", c.file);
        EXPECT_EQ(runCapture(reload, &output), c.code) << c.what << ": " << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << c.what << ": " << output;
        EXPECT_EQ(status(), c.statusAfter) << c.what; // at once: the outcome was waited for
        std::string hosts;
        EXPECT_TRUE(ask("hosts" + Z, &hosts)) << c.what;
        EXPECT_EQ(hosts, c.hostsAfter) << c.what;
    }
    // A plain SIGHUP (kill -HUP, systemctl kill) gets no answer, and nobody is signalled.
    kill(daemon.pid, SIGHUP);
    EXPECT_TRUE(daemon.waitForLog("SIGHUP: reloading", 5000));
    EXPECT_NE(runCapture(std::string(LINKLAMPD_PATH) + " --reload 999999999", &output), 0);
    EXPECT_NE(output.find("999999999"), std::string::npos) << output;
}

// The drop-in directory: a connection added in a file of linklampd.toml.d is in the status
// reply after a reload, as configuration management adds one; a bad drop-in file is refused
// with its own FILE:LINE and the connections in force stay; --check-config reads the directory
// as well.
TEST_F(DaemonTest, AReloadReadsTheDropInDirectory) {
    Scripts s;
    std::string config = s.dir.file("linklampd.toml", s.connection("ISP", "isp"));
    ASSERT_TRUE(daemon.start({"--config", config, "--allow-root"})) << daemon.log;
    EXPECT_EQ(status(), "0ISP\n");
    ASSERT_EQ(mkdir((config + ".d").c_str(), 0755), 0);
    std::string dropIn =
        s.dir.file("linklampd.toml.d/50-office.toml",
                   "# written by configuration management\n" + s.connection("Office", "office"));
    const std::string reload =
        std::string(LINKLAMPD_PATH) + " --reload " + std::to_string(daemon.pid);
    std::string output;
    EXPECT_EQ(runCapture(reload, &output), 0) << output;
    EXPECT_TRUE(
        daemon.waitForLog("reloaded the configuration: 2 connections (1 added, 0 removed)", 5000))
        << daemon.log;
    EXPECT_EQ(status(), "0ISP\nOffice\n");
    EXPECT_EQ(runCapture(std::string(LINKLAMPD_PATH) + " --config " + config +
                             " --check-config --allow-root",
                         &output),
              0)
        << output;
    EXPECT_NE(output.find(config + " and 1 drop-in file: configuration OK, 2 connections"),
              std::string::npos)
        << output;

    // A [service] table and a duplicate name in a second file: refused, with its lines.
    s.dir.file("linklampd.toml.d/60-bad.toml",
               "[service]\nrate = 3\n" + s.connection("Office", "again"));
    EXPECT_EQ(runCapture(reload, &output), 1) << output;
    EXPECT_TRUE(daemon.waitForLog("reload refused: the configuration has 2 problems; the running "
                                  "service keeps its old one",
                                  5000))
        << daemon.log;
    const std::string bad = config + ".d/60-bad.toml";
    for (const std::string &line :
         {bad + ":1: table 'service': a drop-in file holds only [[connection]] and [[host]]",
          bad + ":3: connection name 'Office': the same name as the connection at " + dropIn +
              ":2"})
        EXPECT_NE(daemon.log.find("reload refused: " + line), std::string::npos) << line << "\n"
                                                                                 << daemon.log;
    EXPECT_EQ(status(), "0ISP\nOffice\n");

    // Removed again: the connection goes at the next reload.
    ASSERT_EQ(unlink(bad.c_str()), 0);
    ASSERT_EQ(unlink(dropIn.c_str()), 0);
    EXPECT_EQ(runCapture(reload, &output), 0) << output;
    EXPECT_EQ(status(), "0ISP\n");
}

// True once process pid sleeps in rt_sigtimedwait (read from /proc/PID/syscall).
bool waitsForASignal(pid_t pid) {
    std::string text = readFile("/proc/" + std::to_string(pid) + "/syscall");
    return !text.empty() && atol(text.c_str()) == SYS_rt_sigtimedwait;
}

// True once process pid is stopped (state T in /proc/PID/stat; the name before it has no ')').
bool isStopped(pid_t pid) {
    std::string text = readFile("/proc/" + std::to_string(pid) + "/stat");
    size_t end = text.rfind(')');
    return end != std::string::npos && text.compare(end, 3, ") T") == 0;
}

// The kernel keeps one instance of a pending SIGHUP: a reload asked for while another SIGHUP
// is on its way merges into it, sender and all, so the service cannot know that somebody
// waits. linklampd --reload asks again until the service answers, and still gets the outcome
// of a reload made after it asked, instead of giving up after its whole wait.
TEST_F(DaemonTest, AReloadAskedWhileAnotherSighupIsPendingIsStillAnswered) {
    Scripts s;
    std::string config = s.dir.file("linklampd.toml", s.connection("ISP", "isp"));
    ASSERT_TRUE(daemon.start({"--config", config, "--allow-root"})) << daemon.log;
    s.dir.file("linklampd.toml", s.connection("ISP", "isp") + s.connection("Two", "two"));
    // Stopped, the service takes no signal: the plain SIGHUP stays pending, and the request of
    // --reload, sent meanwhile, merges into it.
    ASSERT_EQ(kill(daemon.pid, SIGSTOP), 0);
    for (int i = 0; i < 250 && !isStopped(daemon.pid); i++)
        usleep(20 * 1000);
    ASSERT_TRUE(isStopped(daemon.pid));
    ASSERT_EQ(kill(daemon.pid, SIGHUP), 0);
    std::string target = std::to_string(daemon.pid);
    pid_t asker = fork();
    if (asker == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(LINKLAMPD_PATH, LINKLAMPD_PATH, "--reload", target.c_str(), (char *)nullptr);
        _exit(127);
    }
    ASSERT_GT(asker, 0);
    for (int i = 0; i < 250 && !waitsForASignal(asker); i++)
        usleep(20 * 1000);
    EXPECT_TRUE(waitsForASignal(asker));
    ASSERT_EQ(kill(daemon.pid, SIGCONT), 0);
    int code = -1;
    bool ended = false;
    for (int64_t end = nowMs() + 5000; !ended && nowMs() < end; usleep(20 * 1000))
        ended = waitpid(asker, &code, WNOHANG) == asker;
    if (!ended) {
        kill(asker, SIGKILL);
        waitpid(asker, &code, 0);
    }
    EXPECT_TRUE(ended) << "linklampd --reload had no answer 5 s after the service went on";
    EXPECT_TRUE(ended && WIFEXITED(code) && WEXITSTATUS(code) == 0) << code;
    EXPECT_EQ(status(), "0ISP\nTwo\n");
}

// A command that writes a lot while nobody reads the service's standard error: the service
// keeps answering; its output is read from a pipe, and log lines that the full stream cannot
// take are dropped, counted and reported once it takes lines again.
TEST_F(DaemonTest, ACommandsOutputNeverFreezesTheService) {
    TempDir dir;
    std::string loud = dir.file("loud.sh",
                                "#!/bin/sh\n"
                                "yes 'output of the hang-up command, over and over' | head -c "
                                "3000000\nyes 'and on standard error' | head -c 1000000 >&2\n",
                                true);
    std::string config = dir.file("linklampd.toml", "[[connection]]\n"
                                                    "name = \"Loud\"\n"
                                                    "interface = \"lo\"\n"
                                                    "dial = [\"/bin/true\"]\n"
                                                    "hangup = [\"" +
                                                        loud +
                                                        "\"]\n"

                                                        "settle_time = 0\n");
    ASSERT_TRUE(daemon.start({"--config", config, "--allow-root", "--log-lines", "1000"}, 0))
        << daemon.log;
    // From here on the test does not read the service's standard error (a pipe of the
    // default 64 KiB).
    std::string reply;
    ASSERT_TRUE(ask("hangup Loud" + Z, &reply));
    EXPECT_EQ(reply[0], '2');
    for (int i = 0; i < 20; i++) {
        kill(daemon.pid, SIGUSR1); // a log line each
        reply.clear();
        EXPECT_TRUE(ask("dial Loud" + Z, &reply, "127.0.0.1", "127.0.0.1", 2000)) << i;
        usleep(50 * 1000);
    }
    EXPECT_FALSE(reply.empty());
    // Reading again: the service says how many lines it had to drop.
    kill(daemon.pid, SIGUSR1);
    EXPECT_TRUE(daemon.waitForLog("log lines were dropped while the log stream was full", 8000))
        << daemon.log.substr(daemon.log.size() > 3000 ? daemon.log.size() - 3000 : 0);
}

// At most 64 KiB of a run's output is quoted into the log; the rest is counted.
TEST_F(DaemonTest, ACommandsOutputIsLoggedUpTo64KiBAndTheRestCounted) {
    TempDir dir;
    const std::string line(99, 'x');
    // 2,000 lines of 100 bytes, every other one on standard error.
    std::string talk = dir.file("talk.sh",
                                "#!/bin/sh\ni=0\nwhile [ $i -lt 1000 ]; do echo " + line +
                                    "; echo " + line + " >&2; i=$((i+1)); done\n",
                                true);
    std::string config = dir.file("linklampd.toml", "[[connection]]\n"
                                                    "name = \"Talk\"\n"
                                                    "interface = \"lo\"\n"
                                                    "dial = [\"/bin/true\"]\n"
                                                    "hangup = [\"" +
                                                        talk +
                                                        "\"]\n"
                                                        "settle_time = 0\n");
    ASSERT_TRUE(daemon.start({"--config", config, "--allow-root"})) << daemon.log;
    std::string reply;
    ASSERT_TRUE(ask("hangup Talk" + Z, &reply));
    EXPECT_TRUE(
        daemon.waitForLog("hang-up of 'Talk': 134464 more bytes of output not logged", 10000))
        << daemon.log.substr(daemon.log.size() > 2000 ? daemon.log.size() - 2000 : 0);
    // 65,536 bytes: 655 whole lines and the start of one more.
    EXPECT_EQ(occurrences(daemon.log, ("hang-up of 'Talk': output: '" + line + "'\n").c_str()),
              655u);
    EXPECT_EQ(occurrences(daemon.log, "hang-up of 'Talk': output: '"), 656u);
}

// A check or dial program that goes missing: why, and which, is logged once, again after the
// check ran once more, and nothing is written in the command's place.
TEST_F(DaemonTest, AProgramThatCannotBeExecutedIsNamedWithTheReasonOnce) {
    Scripts s;
    std::string config = s.dir.file("linklampd.toml", s.connection("Gone", "gone"));
    ASSERT_TRUE(daemon.start({"--config", config, "--allow-root"})) << daemon.log;
    std::string saved = s.dir.path + "/check.saved";
    ASSERT_EQ(rename(s.check.c_str(), saved.c_str()), 0);
    std::string dialSaved = s.dir.path + "/dial.saved";
    ASSERT_EQ(rename(s.dial.c_str(), dialSaved.c_str()), 0);
    const std::string problem = "check of 'Gone' could not be started: '" + s.check +
                                "': No such file or directory; taking it as down";
    EXPECT_TRUE(daemon.waitForLog(problem, 8000)) << daemon.log;
    std::string reply;
    ASSERT_TRUE(ask("dial Gone" + Z, &reply));
    EXPECT_EQ(reply, "0Gone\n");
    daemon.waitForLog("no such log line", 2500); // checks go on, about once a second
    EXPECT_EQ(occurrences(daemon.log, problem.c_str()), 1u) << daemon.log;
    EXPECT_NE(daemon.log.find("failed: cannot start '" + s.dial +
                              "' 'gone' 'two words' '$HOME' '*': No such file or directory"),
              std::string::npos)
        << daemon.log;
    // Back, then gone again: logged once more.
    ASSERT_EQ(rename(saved.c_str(), s.check.c_str()), 0);
    EXPECT_TRUE(daemon.waitForLog("check of 'Gone' runs again", 8000)) << daemon.log;
    ASSERT_EQ(rename(s.check.c_str(), saved.c_str()), 0);
    int64_t end = nowMs() + 8000;
    while (occurrences(daemon.log, problem.c_str()) < 2 && nowMs() < end)
        daemon.pump(50);
    EXPECT_EQ(occurrences(daemon.log, problem.c_str()), 2u) << daemon.log;
    EXPECT_EQ(daemon.log.find("execve failed"), std::string::npos);
}

// A check runs about once a second: its output is logged when its outcome changed, not each time.
TEST_F(DaemonTest, ACheckOutputIsLoggedWhenItsOutcomeChanges) {
    TempDir dir;
    std::string check = dir.file(
        "check.sh", "#!/bin/sh\necho looking at the line\ntest -e \"" + dir.path + "/up\"\n", true);
    std::string config =
        dir.file("linklampd.toml", "[[connection]]\nname = \"Line\"\ncheck = [\"" + check +
                                       "\"]\ndial = [\"/bin/true\"]\n"
                                       "hangup = [\"/bin/true\"]\n");
    ASSERT_TRUE(daemon.start({"--config", config, "--allow-root"})) << daemon.log;
    const char *line = "check of 'Line': output: 'looking at the line'";
    daemon.waitForLog("no such log line", 2500); // two or three more checks
    EXPECT_EQ(occurrences(daemon.log, line), 1u) << daemon.log;
    dir.file("up", "");
    EXPECT_EQ(waitForStatus('1', 8000), "1<Line>\n");
    EXPECT_TRUE(daemon.waitForLog("no such log line", 1500) || occurrences(daemon.log, line) == 2u);
    EXPECT_EQ(occurrences(daemon.log, line), 2u) << daemon.log;
}

// SIGHUP reads the file again: a good one applies at once (connections matched by name, a
// removed one's command stopped), a bad one is refused whole with every problem's line.
TEST_F(DaemonTest, SighupReloadsTheConfiguration) {
    Scripts s;
    std::string slowKeep = s.dir.file("keep.sh", "#!/bin/sh\nexec sleep 8\n", true);
    const std::string keep = "[[connection]]\nname = \"Keep\"\ncheck = [\"" + s.check +
                             "\", \"keep\"]\ndial = [\"" + slowKeep +
                             "\"]\nhangup = [\"/bin/true\"]\nsettle_time = 0\n";
    const std::string drop = "[[connection]]\nname = \"Drop\"\ncheck = [\"" + s.check +
                             "\", \"drop\"]\ndial = [\"" + s.slow +
                             "\"]\nhangup = [\"/bin/true\"]\ncommand_timeout = 60\n";
    std::string config = s.dir.file("linklampd.toml", "[service]\nlisten = [\"127.0.0.1\"]\n"
                                                      "status_clients = [\"127.0.0.0/8\"]\n" +
                                                          keep + drop);
    ASSERT_TRUE(daemon.start({"--config", config, "--allow-root", "--log-lines", "100"}))
        << daemon.log;
    std::string reply;
    ASSERT_TRUE(ask("dial Keep" + Z, &reply));
    EXPECT_EQ(reply[0], '2');
    ASSERT_TRUE(ask("dial Drop" + Z, &reply));
    EXPECT_EQ(reply, "2Keep\nDrop\n");
    int64_t waited = nowMs() + 10000;
    while (readFile(s.dir.path + "/slow-pid").empty() && nowMs() < waited)
        usleep(20 * 1000);
    pid_t slow = (pid_t)atoi(readFile(s.dir.path + "/slow-pid").c_str());
    ASSERT_GT(slow, 0);

    // Drop removed, New added, the status list narrowed; the listen address change needs a
    // restart.
    s.dir.file("linklampd.toml", "[service]\nlisten = [\"127.0.0.1\", \"127.0.0.3\"]\n"
                                 "status_clients = [\"127.0.0.1\"]\n"
                                 "control_clients = [\"127.0.0.1\"]\n" +
                                     keep +
                                     "[[connection]]\nname = \"New\"\ninterface = \"lo\"\n"
                                     "dial = [\"/bin/true\"]\nhangup = [\"/bin/true\"]\n");
    kill(daemon.pid, SIGHUP);
    EXPECT_TRUE(
        daemon.waitForLog("reloaded the configuration: 2 connections (1 added, 1 removed)", 8000))
        << daemon.log;
    EXPECT_NE(daemon.log.find("listen changed; it takes effect at a restart"), std::string::npos);
    EXPECT_NE(daemon.log.find("connection 'Drop' is no longer configured: stopping its dial"),
              std::string::npos)
        << daemon.log;
    EXPECT_EQ(status(), "2Keep\n<New>\n"); // Keep's dial still runs
    EXPECT_FALSE(ask("connect" + Z, &reply, "127.0.0.77", "127.0.0.1", 300));
    EXPECT_FALSE(ask("connect" + Z, &reply, "127.0.0.1", "127.0.0.3", 300));
    // The removed connection's command is stopped as at its time limit.
    int64_t end = nowMs() + 4000;
    while (kill(slow, 0) == 0 && nowMs() < end)
        usleep(50 * 1000);
    EXPECT_NE(kill(slow, 0), 0);

    // A bad file: every problem with its line, and the configuration in force stays.
    s.dir.file("linklampd.toml",
               "[service]\nrate = 0\n[[connection]]\nname = \"a\\tb\"\n"
               "interface = \"lo\"\ndial = [\"pon\"]\nhangup = [\"/bin/true\"]\n");
    kill(daemon.pid, SIGHUP);
    EXPECT_TRUE(daemon.waitForLog("reload refused: the configuration has 3 problems; the running "
                                  "service keeps its old one",
                                  8000))
        << daemon.log;
    for (const char *line : {":2: rate must be between", ":4: connection name 'a\\x09b'",
                             ":6: dial: the program 'pon' must be given"})
        EXPECT_NE(daemon.log.find("reload refused: " + config + line), std::string::npos)
            << line << "\n"
            << daemon.log;
    EXPECT_EQ(status()[0], '2');
    EXPECT_EQ(waitForStatus('1', 12000), "1Keep\n<New>\n"); // Keep's dial ended, New still there
    EXPECT_EQ(daemon.stop(), 0);                            // still running, and stops cleanly
}

// The kernel's source filter follows a reload: a network added to status_clients is answered
// at once, which it cannot be while the filter of the start still drops it.
TEST_F(DaemonTest, SighupRebuildsTheKernelFilter) {
    TempDir dir;
    const std::string head = "[service]\nlisten = [\"127.0.0.1\"]\ncontrol_clients = []\n";
    std::string config = dir.file("linklampd.toml", head + "status_clients = [\"127.0.0.1\"]\n");
    ASSERT_TRUE(daemon.start({"--config", config, "--allow-root"})) << daemon.log;
    std::string reply;
    EXPECT_TRUE(ask("connect" + Z, &reply, "127.0.0.1"));
    EXPECT_FALSE(ask("connect" + Z, &reply, "127.0.0.9", "127.0.0.1", 300));
    dir.file("linklampd.toml", head + "status_clients = [\"127.0.0.1\", \"127.0.0.9\"]\n");
    kill(daemon.pid, SIGHUP);
    ASSERT_TRUE(daemon.waitForLog("reloaded the configuration", 8000)) << daemon.log;
    EXPECT_TRUE(ask("connect" + Z, &reply, "127.0.0.9")) << daemon.log;
    EXPECT_EQ(reply, "0");
    EXPECT_EQ(daemon.log.find("cannot replace the kernel filter"), std::string::npos);
}

TEST_F(DaemonTest, SighupUnderSimulateChangesNothing) {
    ASSERT_TRUE(daemon.start({"--simulate"}));
    kill(daemon.pid, SIGHUP);
    EXPECT_TRUE(daemon.waitForLog("SIGHUP: simulated connections have no configuration to "
                                  "reload; nothing changed",
                                  8000))
        << daemon.log;
    EXPECT_EQ(status(), "0" + DEFAULT_LIST);
}

TEST_F(DaemonTest, HelpNamesTheModes) {
    TempDir dir;
    std::string command = std::string(LINKLAMPD_PATH) + " --help > " + dir.path + "/out";
    EXPECT_EQ(system(command.c_str()), 0);
    std::string help = readFile(dir.path + "/out");
    for (const char *word : {"--config", "--simulate", "--dial-time", "--fail-dial",
                             "--check-config", "wake", "Wake-on-LAN"})
        EXPECT_NE(help.find(word), std::string::npos) << word;
    // The scripted test gateway is a test program of its own: the service only serves.
    for (const char *word : {"--test-script", "--script"})
        EXPECT_EQ(help.find(word), std::string::npos) << word;
    command = std::string(LINKLAMPD_PATH) + " --test-script 2>/dev/null </dev/null";
    EXPECT_EQ(WEXITSTATUS(system(command.c_str())), 2);
    command = std::string(LINKLAMPD_PATH) + " --no-such-option 2>/dev/null";
    int status = system(command.c_str());
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

} // namespace
