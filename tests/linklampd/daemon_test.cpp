// tests/linklampd/daemon_test.cpp: the linklampd process over real UDP on loopback: every request
// kind, simulated and configured connections, access lists, the rate limit, malformed datagrams,
// and names that must never reach a command line. Runs inside scripts/netns-run.sh only.
#include "tests/linklampd/daemon_harness.h"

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
    reply = waitForStatus('1', 3000);
    EXPECT_EQ(reply, "1ISP\n<Office" + NBSP + "DSL>\nBackup" + NBSP + "Modem\n");
    ASSERT_TRUE(ask("hangup Office" + NBSP + "DSL" + Z, &reply));
    EXPECT_EQ(reply[0], '2');
    EXPECT_EQ(status()[0], '2');
    EXPECT_EQ(waitForStatus('0', 3000), "0" + DEFAULT_LIST);
    EXPECT_TRUE(daemon.waitForLog("hang-up of 'Office DSL' (requested by 127.0.0.1:", 1000));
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
    EXPECT_EQ(waitForStatus('1', 3000)[0], '1');
    ASSERT_TRUE(ask("dial ISP" + Z, &reply));
    EXPECT_EQ(reply, "1<ISP>\nOffice" + NBSP + "DSL\nBackup" + NBSP + "Modem\n");
    EXPECT_TRUE(daemon.waitForLog("dial of 'ISP' requested by 127.0.0.1:", 1000));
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
    EXPECT_EQ(waitForStatus('0', 3000), "0" + DEFAULT_LIST);
    EXPECT_TRUE(daemon.waitForLog("dial of 'Backup Modem' (requested by", 1000));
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
    usleep(300 * 1000);
    EXPECT_EQ(status(), "0" + DEFAULT_LIST);
    EXPECT_TRUE(daemon.waitForLog("dial of 'Nope' from 127.0.0.1:", 1000));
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
    usleep(300 * 1000);
    EXPECT_EQ(status("127.0.0.77"), "0" + DEFAULT_LIST);
    EXPECT_TRUE(daemon.waitForLog("dial of 'ISP' from 127.0.0.77:", 1000));
    EXPECT_NE(daemon.log.find("refused: not in control_clients"), std::string::npos);
    // The control list's own client can.
    ASSERT_TRUE(ask("dial ISP" + Z, &reply, "127.0.0.1"));
    EXPECT_EQ(reply[0], '2');
    EXPECT_EQ(waitForStatus('1', 3000)[0], '1');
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
    EXPECT_TRUE(daemon.waitForLog("counters: received 1, answered 1", 1000)) << daemon.log;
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
        daemon.waitForLog("counters: received 14, answered 8 (2 past the rate limit)", 1000))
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
    EXPECT_TRUE(daemon.waitForLog("counters: received 13, answered 1", 1000)) << daemon.log;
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
    EXPECT_TRUE(daemon.waitForLog("sent to a broadcast address 1", 1000)) << daemon.log;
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
    EXPECT_TRUE(daemon.waitForLog("2 entries left off at the end", 1000)) << daemon.log;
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
    EXPECT_EQ(waitForStatus('1', 5000), "1<My" + NBSP + "ISP>\n<Loopback>\nMissing\n");
    EXPECT_EQ(readFile(s.args), "dial [isp] [two words] [$HOME] [*]\n");
    // The command's environment is the fixed one, nothing of the service's.
    std::string env = readFile(s.dir.path + "/env");
    EXPECT_EQ(env.find("LINKLAMP_NETNS"), std::string::npos) << env;
    EXPECT_NE(env.find("LC_ALL=C"), std::string::npos);

    ASSERT_TRUE(ask("hangup My" + NBSP + "ISP" + Z, &reply));
    EXPECT_EQ(reply[0], '2');
    EXPECT_EQ(waitForStatus('1', 5000), down);
    EXPECT_EQ(readFile(s.args), "dial [isp] [two words] [$HOME] [*]\nhangup [isp]\n");
    EXPECT_TRUE(daemon.waitForLog("hang-up of 'My ISP' (requested by 127.0.0.1:", 2000));
    EXPECT_NE(daemon.log.find("succeeded; it is down"), std::string::npos) << daemon.log;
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
        GTEST_SKIP() << "no veth interfaces here";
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
    EXPECT_EQ(waitForStatus('1', 5000), "1<WAN>\n");
    ASSERT_TRUE(ask("hangup WAN" + Z, &reply));
    EXPECT_EQ(reply[0], '2');
    EXPECT_EQ(waitForStatus('0', 5000), "0WAN\n");
    EXPECT_TRUE(daemon.waitForLog("hang-up of 'WAN' (requested by 127.0.0.1:", 1000));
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
    EXPECT_EQ(waitForStatus('1', 4000), "1<ISP>\n");
    EXPECT_LT(nowMs() - start, 2500);
    unlink((s.dir.path + "/up-isp").c_str());
    EXPECT_EQ(waitForStatus('0', 4000), "0ISP\n");
    EXPECT_EQ(readFile(s.args), ""); // nothing was dialled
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
    EXPECT_EQ(waitForStatus('0', 5000), "0Slow\n");
    EXPECT_TRUE(daemon.waitForLog("failed: stopped after its time limit", 1000)) << daemon.log;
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
    usleep(200 * 1000);
    EXPECT_EQ(readFile(s.args), "");
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
    EXPECT_TRUE(daemon.waitForLog("dial of '%s%n%s%n%x%x' from", 1000)) << daemon.log;
    // The configured name, as it travels: its own configured arguments and nothing else.
    std::string reply;
    ASSERT_TRUE(ask("dial " + wire + Z, &reply));
    EXPECT_EQ(reply[0], '2');
    EXPECT_EQ(waitForStatus('1', 5000), "1<" + wire + ">\n");
    EXPECT_EQ(readFile(s.args), "dial [evil] [two words] [$HOME] [*]\n");
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
    EXPECT_EQ(status()[0], '1');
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
                          " --check-config > " + s.dir.path + "/out 2>&1";
    EXPECT_EQ(system(command.c_str()), 0);
    EXPECT_NE(readFile(s.dir.path + "/out").find("configuration OK, 1 connections"),
              std::string::npos);
}

TEST_F(DaemonTest, StartedAsRootWithoutAUserToBecomeItRefusesToServe) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs to run as root (of the private namespace)";
    Scripts s;
    std::string config = s.dir.file("linklampd.toml", s.connection("ISP", "isp"));
    EXPECT_FALSE(daemon.start({"--config", config}));
    EXPECT_EQ(daemon.wait(3000), 1);
    EXPECT_NE(daemon.log.find("refusing to run: started as root without a user to become"),
              std::string::npos)
        << daemon.log;
}

TEST_F(DaemonTest, HelpNamesTheModes) {
    TempDir dir;
    std::string command = std::string(LINKLAMPD_PATH) + " --help > " + dir.path + "/out";
    EXPECT_EQ(system(command.c_str()), 0);
    std::string help = readFile(dir.path + "/out");
    for (const char *word :
         {"--config", "--simulate", "--dial-time", "--fail-dial", "--check-config"})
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
