// linklampctl/console_posix.cpp: Ctrl-C, sleep and clock of the client on POSIX.
//
// While interrupts are caught, SIGINT and SIGTERM stay blocked except inside consoleSleep, which
// unblocks them atomically (ppoll): a signal that comes during an exchange waits for the next
// sleep instead of breaking the exchange's select.
#include "linklampctl/console.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <time.h>

static volatile sig_atomic_t interrupted = 0;
static bool catching = false;
static sigset_t sleepMask; // the mask inside consoleSleep: SIGINT and SIGTERM open

static void onInterrupt(int) {
    interrupted = 1;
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

uint32_t consoleMilliseconds(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint32_t)((uint64_t)now.tv_sec * 1000u + (uint64_t)now.tv_nsec / 1000000u);
}

void consoleSleep(uint32_t ms) {
    uint32_t start = consoleMilliseconds();
    for (;;) {
        if (interrupted)
            return;
        uint32_t elapsed = consoleMilliseconds() - start;
        if (elapsed >= ms)
            return;
        uint32_t left = ms - elapsed;
        struct timespec wait = {(time_t)(left / 1000u), (long)(left % 1000u) * 1000000L};
        if (catching)
            (void)ppoll(NULL, 0, &wait, &sleepMask);
        else
            (void)nanosleep(&wait, NULL);
    }
}
