// tests/linklampd/history_daemon_test.cpp: the daemon's history over real UDP: the usage and
// history words from a stranger, a status client and a flood, the totals after kill -9, and a
// damaged database and a full file system, each logged once while status goes on. Runs inside
// scripts/netns-run.sh only (the full file system is a tmpfs in the test's own mount namespace).
#include <sys/mount.h>

#include "net/wire.h"
#include "tests/linklampd/daemon_harness.h"

namespace {

class HistoryDaemonTest : public DaemonTest {
  protected:
    TempDir dir;
    // --simulate keeping its history in directory, written every everySeconds.
    std::vector<std::string> args(const std::string &directory, const char *everySeconds = "0.5") {
        return {"--simulate", "--state-dir", directory, "--history-every", everySeconds};
    }
};

// The online seconds of the newest record in a usage answer, or -1.
long onlineOf(const std::string &usage) {
    size_t line = usage.find('\n');
    if (line == std::string::npos || line + 1 >= usage.size())
        return -1;
    size_t space = usage.find(' ', line + 1);
    return space == std::string::npos ? -1 : strtol(usage.c_str() + space + 1, nullptr, 10);
}

TEST_F(HistoryDaemonTest, TheWordsAnswerStatusClientsAndStrangersGetNothing) {
    std::vector<std::string> a = args(dir.path);
    for (const char *s : {"--status-from", "127.0.0.1/32", "--control-from", "127.0.0.1/32"})
        a.push_back(s);
    ASSERT_TRUE(daemon.start(a)) << daemon.log;
    EXPECT_TRUE(daemon.waitForLog("keeping usage per hour", 5000)) << daemon.log;
    Client control("127.0.0.1", "127.0.0.1", 40007);
    control.send("dial ISP" + Z);
    std::string reply;
    ASSERT_TRUE(control.receive(&reply, 2000));
    ASSERT_EQ(waitForStatus('1', 10000)[0], '1');
    std::string history = waitForAnswer(
        "history 0 ISP", "ISP down up 127.0.0.1:40007 dialled by 127.0.0.1:40007\n", 10000);
    EXPECT_NE(history.find("ISP none down - at start\n"), std::string::npos) << history;
    EXPECT_EQ(history.compare(0, 10, "history 0\n"), 0) << history;
    std::string usage = waitForAnswer("usage h 0 ISP", "usage h 0 1\n", 10000);
    EXPECT_EQ(usage.compare(0, 12, "usage h 0 1\n"), 0) << usage;
    // A simulated connection has counters that grow while it is up: bytes, not "-".
    EXPECT_EQ(usage.find(" - -\n"), std::string::npos) << usage;
    {
        // The newest record: START ONLINE RX TX, each of the last three a number.
        size_t from = usage.find('\n') + 1, to = usage.find('\n', from);
        std::string record = usage.substr(from, to == std::string::npos ? to : to - from);
        size_t firstSpace = record.find(' ');
        ASSERT_NE(firstSpace, std::string::npos) << usage;
        EXPECT_EQ(record.find_first_not_of("0123456789 ", firstSpace), std::string::npos) << usage;
    }
    EXPECT_EQ(answerTo("usage d 0 Office" + NBSP + "DSL"), "usage d 0 0\n");
    EXPECT_EQ(answerTo("usage y 0 ISP"), "usage ?\n");
    EXPECT_LE(answerTo("history 0").size(), (size_t)RECEIVE_LIMIT);
    // A stranger: neither word, nor the status reply.
    EXPECT_EQ(answerTo("usage h 0 ISP", "127.0.0.2"), "(no reply)");
    EXPECT_EQ(answerTo("history 0", "127.0.0.2"), "(no reply)");
    EXPECT_EQ(status("127.0.0.2"), "(no reply)");
}

TEST_F(HistoryDaemonTest, AFloodOfTheWordsDrawsNoMoreThanAFloodOfStatusRequests) {
    std::vector<std::string> a = args(dir.path);
    for (const char *s : {"--burst", "5", "--rate", "0.01"})
        a.push_back(s);
    ASSERT_TRUE(daemon.start(a)) << daemon.log;
    for (const char *word : {"history 0", "usage d 0 ISP"}) {
        SCOPED_TRACE(word);
        Client c("127.0.0.5", "127.0.0.1");
        int socketQueue = 4 << 20;
        setsockopt(c.fd, SOL_SOCKET, SO_RCVBUF, &socketQueue, sizeof socketQueue);
        const std::string request = std::string(word) + Z;
        const int burst = 5, count = 400;
        size_t replies = 0, bytes = 0, biggest = 0;
        std::string reply;
        for (int i = 0; i < count; i++)
            c.send(request);
        while (c.receive(&reply, 500)) {
            replies++;
            bytes += reply.size();
            biggest = reply.size() > biggest ? reply.size() : biggest;
        }
        EXPECT_GE(replies, (size_t)burst);
        EXPECT_LE(replies, (size_t)(burst + count / 4 + 1));
        EXPECT_LE(biggest, (size_t)RECEIVE_LIMIT);
        EXPECT_LE(bytes - burst * biggest, 10 * (count - burst) * request.size() + biggest);
        usleep(1100 * 1000); // the next word from a bucket that refilled a little (rate 0.01)
    }
    // Another status client is answered throughout.
    EXPECT_EQ(status("127.0.0.9")[0], '0');
}

TEST_F(HistoryDaemonTest, KillNineLosesAtMostTheWriteIntervalAndARestartKeepsTheTotals) {
    ASSERT_TRUE(daemon.start(args(dir.path, "1"))) << daemon.log;
    std::string reply;
    ASSERT_TRUE(ask("dial ISP" + Z, &reply, "127.0.0.1", "127.0.0.1", 5000));
    ASSERT_EQ(waitForStatus('1', 10000)[0], '1');
    int64_t upAt = nowMs();
    // Up for a while, written a few times.
    int64_t end = upAt + 20000;
    while (onlineOf(answerTo("usage h 0 ISP")) < 4 && nowMs() < end)
        usleep(200 * 1000);
    ASSERT_GE(onlineOf(answerTo("usage h 0 ISP")), 4) << daemon.log;
    usleep(300 * 1000);
    kill(daemon.pid, SIGKILL);
    int64_t killedAt = nowMs();
    int status = 0;
    waitpid(daemon.pid, &status, 0);
    daemon.pid = -1;
    double upSeconds = (double)(killedAt - upAt) / 1000.0;

    Daemon again;
    ASSERT_TRUE(again.start(args(dir.path, "1"))) << again.log;
    std::string hours = answerTo("usage h 0 ISP"), days = answerTo("usage d 0 ISP");
    long kept = onlineOf(hours);
    // At most the write interval (1 s) and the seconds cut off are lost, never more than was up.
    EXPECT_GE((double)kept, upSeconds - 2.0) << hours << " after " << upSeconds << " s up";
    EXPECT_LE((double)kept, upSeconds + 1.0) << hours;
    EXPECT_EQ(onlineOf(days), kept) << days;
    EXPECT_NE(answerTo("history 0 ISP").find("ISP down up"), std::string::npos);
    again.stop();
}

TEST_F(HistoryDaemonTest, ADamagedDatabaseIsMovedAsideWithOneLineAndStatusGoesOn) {
    dir.file("history.sqlite", std::string(16384, '\x5a'));
    ASSERT_TRUE(daemon.start(args(dir.path))) << daemon.log;
    EXPECT_EQ(occurrences(daemon.log, "damaged; moved aside as"), 1u) << daemon.log;
    std::string reply;
    ASSERT_TRUE(ask("dial ISP" + Z, &reply, "127.0.0.1", "127.0.0.1", 5000));
    ASSERT_EQ(waitForStatus('1', 10000)[0], '1');
    EXPECT_NE(waitForAnswer("history 0", "dialled by", 10000).find("dialled by"),
              std::string::npos);
    size_t at = daemon.log.find("moved aside as ");
    ASSERT_NE(at, std::string::npos);
    std::string aside = daemon.log.substr(at + 15, daemon.log.find(',', at) - at - 15);
    EXPECT_EQ(readFile(aside), std::string(16384, '\x5a'));
    daemon.pump(100);
    // The move, and what is kept: nothing more about it.
    EXPECT_EQ(occurrences(daemon.log, "linklampd: history "), 2u) << daemon.log;
}

TEST_F(HistoryDaemonTest, AFullFileSystemIsLoggedOnceAndStatusDialAndHangUpGoOn) {
    std::string fs = dir.path + "/fs";
    ASSERT_EQ(mkdir(fs.c_str(), 0700), 0);
    ASSERT_EQ(mount("tmpfs", fs.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m"), 0)
        << strerror(errno);
    // Its own rate: the case polls for each change, more often on a loaded machine, and the
    // default rate would leave a request of its own without an answer.
    std::vector<std::string> a = args(fs, "0.2");
    for (const char *word : {"--rate", "1000", "--burst", "1000"})
        a.push_back(word);
    ASSERT_TRUE(daemon.start(a)) << daemon.log;
    std::string reply;
    ASSERT_TRUE(ask("dial ISP" + Z, &reply, "127.0.0.1", "127.0.0.1", 5000));
    ASSERT_EQ(waitForStatus('1', 10000)[0], '1');
    waitForAnswer("history 0", "dialled by", 10000);
    // Fill the file system to the last block.
    std::string filler = fs + "/filler";
    int fd = open(filler.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    while (write(fd, block.data(), 1) > 0) {
    }
    close(fd);
    // Changes and minutes go by: each wants a write.
    for (int k = 0; k < 4; k++) {
        const char *word = k % 2 == 0 ? "hangup ISP" : "dial ISP";
        // A write that fails costs the loop a moment (with two whole test runs side by side it
        // took more than 5 s once): a generous wait for the answer, and the log if none came.
        ASSERT_TRUE(ask(std::string(word) + Z, &reply, "127.0.0.1", "127.0.0.1", 15000))
            << word << "\n"
            << (daemon.pump(100), daemon.log);
        ASSERT_EQ(waitForStatus(k % 2 == 0 ? '0' : '1', 10000)[0], k % 2 == 0 ? '0' : '1');
    }
    EXPECT_TRUE(daemon.waitForLog("cannot write it", 10000)) << daemon.log;
    usleep(1000 * 1000);
    daemon.pump(100);
    EXPECT_EQ(occurrences(daemon.log, "cannot write it"), 1u) << daemon.log;
    EXPECT_EQ(status()[0], '1');
    // Room again: the held changes are written, and that is said once.
    ASSERT_EQ(unlink(filler.c_str()), 0);
    EXPECT_TRUE(daemon.waitForLog("written again", 10000)) << daemon.log;
    std::string history = answerTo("history 0 ISP");
    EXPECT_GE(occurrences(history, "ISP up down"), 2u) << history;
    daemon.stop();
    umount2(fs.c_str(), MNT_DETACH);
}

} // namespace
