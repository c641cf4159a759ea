// linklampctl/console.h: what the client needs of its platform beyond sockets: the standard
// descriptors, Ctrl-C handling, waits that end early on an interrupt or a socket's datagram or
// when standard output's reader has gone, a monotonic clock and the platform's defaults. One
// file per platform (console_posix.cpp, console_win32.cpp), chosen by the build.
#pragma once

#include <stdint.h>

#include "net/sockio.h"

// Called first thing: a standard descriptor that is closed is held by the null device, so that
// no socket takes its place; standard output then fails every write (and the client says so).
// A write to a pipe whose reader has gone fails too (POSIX: SIGPIPE is ignored).
void consoleStart(void);

// From now on Ctrl-C (and on POSIX SIGTERM, on Windows closing the console) only sets a flag,
// which consoleInterrupted reports and which ends consoleWait early. Called once, by watch.
void consoleCatchInterrupt(void);

// True once an interrupt was caught.
bool consoleInterrupted(void);

// From now on consoleWait also ends when nobody reads standard output any more (a pipe whose
// reader has closed it); consoleOutputGone tells. Only POSIX can see that before a write fails.
void consoleWatchOutput(void);
bool consoleOutputGone(void);

enum ConsoleWake {
    CONSOLE_TIME_UP = 0,     // ms passed
    CONSOLE_READABLE = 1,    // socket has a datagram or an error to receive
    CONSOLE_INTERRUPTED = 2, // an interrupt was caught
    CONSOLE_OUTPUT_GONE = 3  // standard output's reader has gone (consoleWatchOutput)
};

// Waits at most ms milliseconds for socket to become readable (NO_SOCKET: just the time), or
// until an interrupt is caught or the output's reader has gone.
ConsoleWake consoleWait(Socket socket, uint32_t ms);

// Sleeps ms milliseconds, or until an interrupt is caught or the output's reader has gone.
void consoleSleep(uint32_t ms);

// Milliseconds of a monotonic clock; wraps around, so only differences are meaningful.
uint32_t consoleMilliseconds(void);

// The gateway when neither -g nor LINKLAMP_GATEWAY names one: "127.0.0.1" on Linux, where the
// client may run on the gateway itself; null on Windows, whose desktops never are the gateway.
const char *consoleDefaultGateway(void);

// The platform's own word for help beside -h and --help ("/?" on Windows), or null.
const char *consoleHelpWord(void);

// True when names are converted between the gateway's code page and UTF-8 on the command line
// and in plain output (Linux); false when both already are in the ANSI code page (Windows).
bool consoleConvertsNames(void);
