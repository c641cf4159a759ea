// linklampctl/console_posix.cpp: the client's standard descriptors, Ctrl-C, waits and clock on
// POSIX.
//
// While interrupts are caught, SIGINT and SIGTERM stay blocked except inside consoleWait, which
// unblocks them atomically (ppoll): a signal ends the wait at once, and never cuts a send or a
// write short. The same ppoll watches standard output: a pipe whose reader has gone reports
// POLLERR, so watch ends between polls instead of waiting for its next line to fail.
#include "linklampctl/console.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static volatile sig_atomic_t interrupted = 0;
static bool catching = false;
static bool watchingOutput = false;
static bool outputGone = false;
static sigset_t sleepMask; // the mask inside consoleWait: SIGINT and SIGTERM open

static void onInterrupt(int) {
    interrupted = 1;
}

void consoleStart(void) {
    // A reader that has gone fails the write (EPIPE), which the client reports with its own
    // exit code, instead of ending the process by SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    // Standard output is held open for reading only, so that every write to it fails.
    static const int MODES[3] = {O_RDONLY, O_RDONLY, O_WRONLY};
    for (int fd = 0; fd < 3; fd++)
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF)
            (void)open("/dev/null", MODES[fd] | O_CLOEXEC); // takes fd, the lowest free one
}

void consoleCatchInterrupt(void) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, NULL);
    sigaction(SIGTERM, &action, NULL);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigprocmask(SIG_BLOCK, &blocked, &sleepMask);
    sigdelset(&sleepMask, SIGINT);
    sigdelset(&sleepMask, SIGTERM);
    catching = true;
}

bool consoleInterrupted(void) {
    return interrupted != 0;
}

void consoleWatchOutput(void) {
    watchingOutput = true;
}

bool consoleOutputGone(void) {
    return outputGone;
}

uint32_t consoleMilliseconds(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint32_t)((uint64_t)now.tv_sec * 1000u + (uint64_t)now.tv_nsec / 1000000u);
}

ConsoleWake consoleWait(Socket socket, uint32_t ms) {
    uint32_t start = consoleMilliseconds();
    for (;;) {
        if (interrupted)
            return CONSOLE_INTERRUPTED;
        if (outputGone)
            return CONSOLE_OUTPUT_GONE;
        uint32_t elapsed = consoleMilliseconds() - start;
        if (elapsed >= ms)
            return CONSOLE_TIME_UP;
        uint32_t left = ms - elapsed;
        struct pollfd watched[2];
        nfds_t count = 0;
        int socketAt = -1, outputAt = -1;
        if (socket != NO_SOCKET) {
            watched[count] = {socket, POLLIN, 0};
            socketAt = (int)count++;
        }
        if (watchingOutput) {
            watched[count] = {STDOUT_FILENO, 0, 0}; // only POLLERR, POLLHUP and POLLNVAL
            outputAt = (int)count++;
        }
        struct timespec wait = {(time_t)(left / 1000u), (long)(left % 1000u) * 1000000L};
        int ready = ppoll(count > 0 ? watched : NULL, count, &wait, catching ? &sleepMask : NULL);
        if (ready <= 0)
            continue; // the time, or a signal: both are looked at above
        if (outputAt >= 0 && watched[outputAt].revents != 0)
            outputGone = true;
        if (socketAt >= 0 && watched[socketAt].revents != 0)
            return CONSOLE_READABLE;
    }
}

void consoleSleep(uint32_t ms) {
    (void)consoleWait(NO_SOCKET, ms);
}

const char *consoleDefaultGateway(void) {
    return "127.0.0.1";
}

const char *consoleHelpWord(void) {
    return NULL;
}

bool consoleConvertsNames(void) {
    return true;
}
