// tests/linklampd/commands_test.cpp: commands run as argument lists without a shell, with a
// fixed environment and a time limit, and the state of network interfaces.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "linklampd/clock.h"
#include "linklampd/command_process.h"
#include "linklampd/service_log.h"

namespace {

// Runs small shell scripts through the command functions and checks what the child received, how
// its end was reported and what became of its output. A TempDir holds the scripts of one test; a
// script can leave its findings in a file beside it, which readFile returns, or an empty string
// when the file cannot be read. commandRun waits for the command to end, while commandStart
// returns a pid to poll and a pipe to close. The output cases fill a pipe by hand, without a child
// process.
std::string readFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The destructor removes the directory with whatever the scripts wrote there, also when an ASSERT
// leaves the test early.
struct TempDir {
    std::string path;
    TempDir() {
        // mkdtemp overwrites the X characters in place, so the pattern has to be a writable array.
        char pattern[] = "/tmp/linklampd-commands.XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() {
        std::string command = "rm -rf '" + path + "'";
        if (system(command.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", path.c_str());
    }
    std::string script(const char *name, const std::string &body) {
        std::string file = path + "/" + name;
        // The temporary stream is closed at the end of this statement; execve refuses a file still
        // open for writing with ETXTBSY.
        std::ofstream(file) << "#!/bin/sh\n" << body;
        chmod(file.c_str(), 0755);
        return file;
    }
};

TEST(Commands, ArgumentsArriveAsGivenWithNoShellInBetween) {
    TempDir dir;
    std::string out = dir.path + "/args";
    std::string s = dir.script("args.sh", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done >\"" +
                                              out + "\"\n");
    // After the script itself come strings that a shell would split, expand, glob or run, one that
    // a printf format would interpret, and an empty one that must still arrive, as the final [].
    ArgumentList args = {s,       "two words", "$HOME", "*", "; touch " + dir.path + "/pwned",
                         "$(id)", "%s%n",      ""};
    int code = -1;
    ASSERT_EQ(commandRun(args, 5000, &code), RUN_EXITED);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(readFile(out),
              "[two words]\n[$HOME]\n[*]\n[; touch " + dir.path + "/pwned]\n[$(id)]\n[%s%n]\n[]\n");
    EXPECT_NE(access((dir.path + "/pwned").c_str(), F_OK), 0);
}

TEST(Commands, TheEnvironmentIsFixedAndInputIsEmpty) {
    TempDir dir;
    std::string out = dir.path + "/env";
    // Set in the test's own process, so a child that simply inherited the environment would print
    // it.
    setenv("LINKLAMPD_TEST_SECRET", "leak", 1);
    // cat ends at once when its input is empty; with an open terminal or pipe as input it would
    // wait until the time limit and the run would not be RUN_EXITED.
    std::string s = dir.script("env.sh", "env >\"" + out + "\"; cat >>\"" + out + "\"\n");
    int code = -1;
    ASSERT_EQ(commandRun({s}, 5000, &code), RUN_EXITED);
    unsetenv("LINKLAMPD_TEST_SECRET");
    std::string env = readFile(out);
    EXPECT_NE(env.find("PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\n"),
              std::string::npos)
        << env;
    EXPECT_NE(env.find("LC_ALL=C\n"), std::string::npos);
    EXPECT_EQ(env.find("LINKLAMPD_TEST_SECRET"), std::string::npos) << env;
}

TEST(Commands, ExitCodesAndSignalsAreReported) {
    TempDir dir;
    int code = -1;
    EXPECT_EQ(commandRun({dir.script("three.sh", "exit 3\n")}, 5000, &code), RUN_EXITED);
    EXPECT_EQ(code, 3);
    // The shell sends the signal to itself, and code then holds the signal number instead of an
    // exit status.
    EXPECT_EQ(commandRun({dir.script("term.sh", "kill -TERM $$\n")}, 5000, &code), RUN_KILLED);
    EXPECT_EQ(code, SIGTERM);
}

// A program that cannot be executed is not started at all, and the caller learns execve's own
// reason from the child.
TEST(Commands, WhyAProgramCouldNotBeExecutedIsReported) {
    TempDir dir;
    std::string plain = dir.path + "/not-executable";
    std::ofstream(plain) << "#!/bin/sh\n";
    chmod(plain.c_str(), 0644);
    // A missing file gives ENOENT; a file without an execute bit and a directory both give EACCES,
    // even for root.
    const struct {
        std::string program;
        int error;
    } cases[] = {{"/nonexistent/program", ENOENT}, {plain, EACCES}, {dir.path, EACCES}};
    for (const auto &c : cases) {
        // fd starts at 7 so that the -1 expected below proves that commandStart wrote it.
        int code = -1, fd = 7;
        errno = 0;
        EXPECT_EQ(commandRun({c.program}, 5000, &code), RUN_NOT_STARTED) << c.program;
        EXPECT_EQ(errno, c.error) << c.program;
        errno = 0;
        EXPECT_EQ(commandStart({c.program}, &fd), -1);
        EXPECT_EQ(errno, c.error) << c.program;
        EXPECT_EQ(fd, -1);
    }
}

// Standard output and error both arrive on the pipe, whole lines kept for the caller.
TEST(Commands, OutputArrivesOnThePipe) {
    TempDir dir;
    CommandOutput out;
    outputStart(&out, -1, "test", true);
    int code = -1;
    ASSERT_EQ(commandRun({dir.script("talk.sh", "echo to-stdout; echo to-stderr >&2\n")}, 5000,
                         &code, &out),
              RUN_EXITED);
    // Both streams share one pipe, so the bytes stand in the order in which the script wrote them.
    EXPECT_EQ(std::string(out.kept, out.keptLength), "to-stdout\nto-stderr\n");
    outputFinish(&out, false);
    EXPECT_EQ(out.fd, -1);
}

// What a command writes is read in whole lines, long lines in pieces; past the limit of a run
// the bytes are only counted.
TEST(CommandOutput, KeptWithinItsLimitAndTheRestCounted) {
    const struct {
        std::string written;
        size_t kept;
        uint64_t unlogged;
    } cases[] = {
        {"one\ntwo\n", 8, 0},
        {"no line feed", 12, 0},
        {std::string(OUTPUT_KEEP, 'x'), OUTPUT_KEEP, 0},
        {std::string(OUTPUT_KEEP + 10, 'x'), OUTPUT_KEEP, 10},
        {std::string(5000, 'y') + "\n", OUTPUT_KEEP, 5001 - OUTPUT_KEEP},
    };
    for (const auto &c : cases) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        // Nobody reads yet, so the pipe must have room for the longest case or this write would
        // block.
        ASSERT_EQ(write(fds[1], c.written.data(), c.written.size()), (ssize_t)c.written.size());
        close(fds[1]);
        CommandOutput out;
        outputStart(&out, fds[0], "test", true);
        outputRead(&out);
        EXPECT_FALSE(outputRead(&out)); // the other end is closed
        size_t keptBefore = out.keptLength;
        outputFinish(&out, false); // the unfinished line is kept at the end
        EXPECT_EQ(out.fd, -1);
        EXPECT_EQ(out.logged, c.kept) << c.written.size();
        EXPECT_EQ(out.unlogged, c.unlogged) << c.written.size();
        EXPECT_LE(keptBefore, c.kept);
        if (c.written.size() <= OUTPUT_KEEP) {
            EXPECT_EQ(out.logged, c.written.size());
        }
    }
}

// No search along PATH takes place: a bare name is refused although the program exists, and so is
// an empty argument list.
TEST(Commands, OnlyAbsoluteProgramPathsAreStarted) {
    int code = -1;
    EXPECT_EQ(commandRun({"true"}, 1000, &code), RUN_NOT_STARTED);
    EXPECT_EQ(commandRun({}, 1000, &code), RUN_NOT_STARTED);
    int fd = -1;
    EXPECT_EQ(commandStart({"sh", "-c", "true"}, &fd), -1);
}

TEST(Commands, PastItsTimeLimitTheWholeProcessGroupIsKilled) {
    TempDir dir;
    std::string pidFile = dir.path + "/child";
    // The command starts a child of its own that would outlive it.
    std::string s = dir.script("slow.sh", "sleep 30 &\necho $! >\"" + pidFile + "\"\nwait\n");
    int code = -1;
    int64_t start = monotonicMs();
    EXPECT_EQ(commandRun({s}, 300, &code), RUN_TIMED_OUT);
    EXPECT_LT(monotonicMs() - start, 5000);
    pid_t child = (pid_t)atoi(readFile(pidFile).c_str());
    ASSERT_GT(child, 0);
    // The grandchild was in the group; it is gone once reaped by init (or a zombie at most).
    bool gone = false;
    for (int i = 0; i < 1000 && !gone; i++) {
        std::string stat = readFile("/proc/" + std::to_string(child) + "/stat");
        gone = stat.empty() || stat.find(") Z") != std::string::npos;
        if (!gone)
            usleep(10000);
    }
    EXPECT_TRUE(gone);
}

TEST(Commands, StartAndPollWithoutWaiting) {
    TempDir dir;
    int fd = -1;
    pid_t pid = commandStart({dir.script("short.sh", "sleep 0.2; exit 5\n")}, &fd);
    ASSERT_GT(pid, 0);
    ASSERT_GE(fd, 0);
    close(fd);
    int code = -1;
    // The script sleeps 0.2 seconds first, so a poll right after the start must still find it
    // running.
    EXPECT_EQ(commandPoll(pid, &code), COMMAND_RUNNING);
    CommandState s = COMMAND_RUNNING;
    for (int i = 0; i < 500 && s == COMMAND_RUNNING; i++) {
        usleep(10000);
        s = commandPoll(pid, &code);
    }
    EXPECT_EQ(s, COMMAND_EXITED);
    EXPECT_EQ(code, 5);
}

TEST(Interfaces, LoopbackIsUpAndAMissingInterfaceIsDown) {
    EXPECT_TRUE(interfaceIsUp("lo"));
    EXPECT_FALSE(interfaceIsUp("nosuch0"));
    // Linux allows 15 characters in an interface name; a longer one has to count as down.
    EXPECT_FALSE(interfaceIsUp("a-name-far-too-long-for-an-interface"));
}

TEST(Commands, ArgumentsAreQuotedForTheLog) {
    char out[256];
    EXPECT_STREQ(formatArguments({"/usr/bin/pon", "my isp"}, out, sizeof out),
                 "'/usr/bin/pon' 'my isp'");
}

} // namespace
