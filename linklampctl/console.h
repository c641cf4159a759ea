// linklampctl/console.h: what the client needs of its platform beyond sockets: Ctrl-C handling,
// an interruptible sleep and a monotonic clock. One file per platform (console_posix.cpp,
// console_win32.cpp), chosen by the build.
#pragma once

#include <stdint.h>

// From now on Ctrl-C (and on POSIX SIGTERM, on Windows closing the console) only sets a flag,
// which consoleInterrupted reports and which ends consoleSleep early. Called once, by watch.
void consoleCatchInterrupt(void);

// True once an interrupt was caught.
bool consoleInterrupted(void);

// Sleeps ms milliseconds, or until an interrupt is caught.
void consoleSleep(uint32_t ms);

// Milliseconds of a monotonic clock; wraps around, so only differences are meaningful.
uint32_t consoleMilliseconds(void);
