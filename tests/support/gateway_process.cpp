// tests/support/gateway_process.cpp: runs the scripted test gateway as a child process.
#include "tests/support/gateway_process.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// Forks the gateway with its standard input and output on two pipes and talks to it in lines.
// readUntil does all the reading: it files request lines in received while it looks for the
// awaited prefix, so requests that arrive during a command's wait are kept. The constructor's
// first address becomes the barrier that command relies on. Nothing here locks, so one object must
// not be used from two threads at once.
static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

GatewayProcess::GatewayProcess(const std::vector<std::string> &addresses) {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) {
        ADD_FAILURE() << "pipe failed";
        return;
    }
    pid = fork();
    if (pid == 0) {
        dup2(toChild[0], STDIN_FILENO);
        dup2(fromChild[1], STDOUT_FILENO);
        close(toChild[1]);
        close(fromChild[0]);
        execl(TEST_GATEWAY_PATH, "test_gateway", (char *)NULL);
        _exit(127);
    }
    // The parent gives up the child's pipe ends. If it kept the output's write end open, read
    // could not report end of file once the gateway is gone.
    close(toChild[0]);
    close(fromChild[1]);
    input = toChild[1];
    output = fromChild[0];
    // Writing to a gateway that has died then fails with an error instead of ending the test
    // program. The setting holds for the whole process.
    signal(SIGPIPE, SIG_IGN);
    for (const std::string &a : addresses) {
        std::string line = "listen " + a + "\n";
        (void)!write(input, line.data(), line.size());
        EXPECT_TRUE(readUntil("ready " + a, 5.0)) << "the gateway did not bind " << a;
    }
    barrier = addresses.empty() ? "" : addresses[0];
}

GatewayProcess::~GatewayProcess() {
    if (input >= 0)
        close(input); // the gateway ends when its input closes
    // Reads what it still writes, so that it never blocks on a full pipe on its way out.
    while (readUntil("\x01", 0.05)) {
    }
    if (pid > 0) {
        int status = 0;
        pid_t ended = 0;
        // Polls 150 times at 20 ms, about 3 seconds, before the gateway is killed.
        for (int i = 0; i < 150 && (ended = waitpid(pid, &status, WNOHANG)) == 0; i++)
            usleep(20000);
        if (ended == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "the gateway did not end when its input closed";
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            // A sanitizer build reports leaks and errors through the exit status.
            ADD_FAILURE() << "the gateway ended with status " << status;
        }
    }
    if (output >= 0)
        close(output);
}

void GatewayProcess::command(const std::string &line) {
    // "listen" on an address already bound only answers "ready": a barrier after the command.
    std::string text = line + "\nlisten " + barrier + "\n";
    (void)!write(input, text.data(), text.size());
    EXPECT_TRUE(readUntil("ready " + barrier, 5.0)) << line;
}

std::vector<GatewayRequest> GatewayProcess::requests() {
    // A prefix of byte 1 is meant to match no line, so readUntil drains the pipe; with 0 seconds
    // it takes what is there and does not wait for more.
    readUntil("\x01", 0.0);
    return received;
}

bool GatewayProcess::waitForRequests(size_t count, double seconds) {
    double end = now() + seconds;
    while (received.size() < count) {
        double left = end - now();
        if (left <= 0)
            return false;
        // With this prefix readUntil uses up its time even when a request comes in, so slices of
        // at most 50 ms let the count be checked again soon.
        readUntil("\x01", left < 0.05 ? left : 0.05);
    }
    return true;
}

static std::string fromHex(const std::string &hex) {
    std::string bytes;
    // Two digits make a byte, so "4a6f" gives "Jo"; an odd last digit is dropped.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += (char)strtol(hex.substr(i, 2).c_str(), NULL, 16);
    return bytes;
}

bool GatewayProcess::readUntil(const std::string &prefix, double seconds) {
    double end = now() + seconds;
    for (;;) {
        size_t lineEnd;
        while ((lineEnd = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, lineEnd);
            pending.erase(0, lineEnd + 1);
            char address[64], hex[8192] = "";
            double t;
            // Two fields are enough: a datagram without bytes has no third one, and hex keeps the
            // empty string it started with.
            if (sscanf(line.c_str(), "request %63s %lf %8191s", address, &t, hex) >= 2)
                received.push_back({address, t, fromHex(hex)});
            else if (line.rfind("error", 0) == 0)
                ADD_FAILURE() << "gateway: " << line;
            // Tested after the line was filed, so a request line may also be the awaited one.
            // Later lines stay in pending for the next call.
            if (line.rfind(prefix, 0) == 0)
                return true;
        }
        double left = end - now();
        struct pollfd watched = {output, POLLIN, 0};
        // The added 1 rounds up: with 0.4 ms left poll waits 1 ms instead of spinning on 0.
        int ready = poll(&watched, 1, left > 0 ? (int)(left * 1000) + 1 : 0);
        if (ready <= 0)
            return false;
        char chunk[8192];
        ssize_t n = read(output, chunk, sizeof chunk);
        if (n <= 0)
            return false;
        pending.append(chunk, (size_t)n);
    }
}

std::string escapeForReply(const std::string &bytes) {
    std::string out;
    char hex[8];
    for (unsigned char c : bytes) {
        // The backslash is escaped too, as \x5c, so that it cannot be read as the start of an
        // escape.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += (char)c;
        } else {
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}
