// tests/linklampd/daemon_harness.h: a linklampd process with its log collected, UDP clients on
// loopback and temporary files, shared by the daemon test programs. Runs inside
// scripts/netns-run.sh only.
#pragma once

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#ifndef LINKLAMPD_PATH
#error LINKLAMPD_PATH must name the linklampd executable
#endif

namespace {

// How many times text stands in log.
inline size_t occurrences(const std::string &log, const char *text) {
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        count++;
    return count;
}

const std::string NBSP = "\xA0";
const std::string Z(1, '\0');

inline int64_t nowMs() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

inline std::string readFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A linklampd process with its standard error collected.
struct Daemon {
    pid_t pid = -1;
    int errFd = -1;
    std::string log;

    ~Daemon() { stop(); }

    // Starts linklampd with args and waits until it says "ready" (true) or ends (false). Its
    // standard error is a pipe of logPipeBytes (so that a burst of lines does not fill it while
    // the test looks elsewhere), or of the system's default size when 0.
    bool start(const std::vector<std::string> &args, int logPipeBytes = 1 << 20) {
        int pipeFds[2];
        if (pipe(pipeFds) != 0)
            return false;
        if (logPipeBytes > 0)
            fcntl(pipeFds[0], F_SETPIPE_SZ, logPipeBytes); // at most pipe-max-size: best effort
        pid = fork();
        if (pid == 0) {
            dup2(pipeFds[1], 2);
            close(pipeFds[0]);
            close(pipeFds[1]);
            std::vector<char *> argv;
            argv.push_back(const_cast<char *>(LINKLAMPD_PATH));
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(LINKLAMPD_PATH, argv.data());
            _exit(127);
        }
        close(pipeFds[1]);
        errFd = pipeFds[0];
        fcntl(errFd, F_SETFL, O_NONBLOCK);
        return waitForLog("linklampd: ready", 20000);
    }

    // Reads what the process wrote so far, waiting at most ms for more.
    bool pump(int ms) {
        if (errFd < 0)
            return false;
        struct pollfd p = {errFd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return true;
        char buffer[4096];
        ssize_t n = read(errFd, buffer, sizeof buffer);
        if (n <= 0) {
            close(errFd);
            errFd = -1;
            return false;
        }
        log.append(buffer, (size_t)n);
        return true;
    }

    bool waitForLog(const std::string &needle, int ms) {
        int64_t end = nowMs() + ms;
        while (log.find(needle) == std::string::npos) {
            int64_t left = end - nowMs();
            if (left <= 0 || !pump((int)(left < 50 ? left : 50)))
                return log.find(needle) != std::string::npos;
        }
        return true;
    }

    // Stops the process; its exit status (or -1).
    int stop() {
        if (pid <= 0)
            return -1;
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        while (pump(100)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Waits for the process to end by itself; its exit status (or -1 after ms).
    int wait(int ms) {
        int64_t end = nowMs() + ms;
        while (nowMs() < end) {
            int status = 0;
            pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                pid = -1;
                while (pump(100)) {
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            pump(20);
        }
        return -1;
    }
};

struct Client {
    int fd = -1;
    Client(const char *source, const char *target, uint16_t sourcePort = 0) {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        struct sockaddr_in local;
        memset(&local, 0, sizeof local);
        local.sin_family = AF_INET;
        local.sin_port = htons(sourcePort);
        inet_pton(AF_INET, source, &local.sin_addr);
        EXPECT_EQ(bind(fd, (struct sockaddr *)&local, sizeof local), 0) << strerror(errno);
        struct sockaddr_in remote = local;
        remote.sin_port = htons(7);
        inet_pton(AF_INET, target, &remote.sin_addr);
        // Connected, as the client's socket is: only replies from target:7 arrive.
        EXPECT_EQ(connect(fd, (struct sockaddr *)&remote, sizeof remote), 0);
    }
    ~Client() { close(fd); }
    void send(const std::string &datagram) {
        EXPECT_EQ(::send(fd, datagram.data(), datagram.size(), 0), (ssize_t)datagram.size());
    }
    // The next reply within ms; false when none came.
    bool receive(std::string *reply, int ms) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return false;
        char buffer[2048];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0)
            return false;
        reply->assign(buffer, (size_t)n);
        return true;
    }
};

// One exchange from a fresh socket, as the client does it. Empty optional: no reply.
inline bool ask(const std::string &datagram, std::string *reply, const char *source = "127.0.0.1",
                const char *target = "127.0.0.1", int ms = 1000) {
    Client c(source, target);
    c.send(datagram);
    return c.receive(reply, ms);
}

// The reply to datagram (its NUL added here) from source within ms, or "(no reply)".
inline std::string answerTo(const std::string &datagram, const char *source = "127.0.0.1",
                            int ms = 1000) {
    std::string reply;
    if (!ask(datagram + Z, &reply, source, "127.0.0.1", ms))
        return "(no reply)";
    return reply;
}

// Asks datagram every everyMs until the answer holds needle, for at most ms; the last answer.
inline std::string waitForAnswer(const std::string &datagram, const std::string &needle, int ms,
                                 int everyMs = 250) {
    int64_t end = nowMs() + ms;
    std::string reply;
    while (nowMs() < end) {
        reply = answerTo(datagram);
        if (reply.find(needle) != std::string::npos)
            return reply;
        struct timespec pause = {everyMs / 1000, (long)(everyMs % 1000) * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    return reply;
}

inline std::string status(const char *source = "127.0.0.1") {
    std::string reply;
    if (!ask("connect" + Z, &reply, source))
        return "(no reply)";
    return reply;
}

// Whether holds() stays true for ms, checked every everyMs (a status request counts against
// the client's rate: at most a few of them).
inline bool staysFor(const std::function<bool()> &holds, int ms, int everyMs = 100) {
    int64_t end = nowMs() + ms;
    do {
        if (!holds())
            return false;
        struct timespec pause = {everyMs / 1000, (long)(everyMs % 1000) * 1000 * 1000};
        nanosleep(&pause, nullptr);
    } while (nowMs() < end);
    return holds();
}

// Polls with "connect" until the reply starts with want; the last reply.
inline std::string waitForStatus(char want, int ms) {
    int64_t end = nowMs() + ms;
    std::string reply;
    while (nowMs() < end) {
        reply = status();
        if (!reply.empty() && reply[0] == want)
            return reply;
        struct timespec pause = {0, 50 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    return reply;
}

struct TempDir {
    std::string path;
    TempDir() {
        char pattern[] = "/tmp/linklampd-daemon.XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() {
        std::string command = "rm -rf '" + path + "'";
        if (system(command.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", path.c_str());
    }
    std::string file(const char *name, const std::string &text, bool executable = false) {
        std::string f = path + "/" + name;
        std::ofstream(f) << text;
        chmod(f.c_str(), executable ? 0755 : 0644);
        return f;
    }
};

class DaemonTest : public testing::Test {
  protected:
    void SetUp() override {
        const char *netns = getenv("LINKLAMP_NETNS");
        if (netns == nullptr || (strcmp(netns, "ready") != 0 && strcmp(netns, "inside") != 0))
            FAIL() << "run these tests inside scripts/netns-run.sh";
    }
    // A sanitizer build of the daemon reports on standard error: any report fails the test.
    void TearDown() override {
        daemon.stop();
        EXPECT_EQ(daemon.log.find("Sanitizer"), std::string::npos) << daemon.log;
        EXPECT_EQ(daemon.log.find("runtime error:"), std::string::npos) << daemon.log;
    }
    Daemon daemon;
};

} // namespace
