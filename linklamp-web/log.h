// linklamp-web/log.h: the one log sink of linklamp-web (log.cpp, log_throttle.cpp) and the clock
// its throttle and the program's timers read.
#pragma once

#include <stdarg.h>
#include <stdint.h>

enum {
    WEB_LOG_EVERY_MS = 10000, // one line of a kind that clients cause at will, at most, per period
    WEB_LOG_LINE_MAX = 1024   // bytes of a log line before its bytes are escaped; cut beyond
};

// CLOCK_MONOTONIC in milliseconds. Any thread.
int64_t webClockMs(void);

// Writes a log line (standard error; the journal keeps it), bytes outside printable ASCII as
// \xHH, so that nobody can forge a line. Any thread.
void webLog(const char *format, ...) __attribute__((format(printf, 1, 2)));
// A line that a client can cause at will (a refused source, a dropped connection): each kind
// (its format, a text that lives as long as the program) is written at most once per
// WEB_LOG_EVERY_MS, with the count of those left out since. Any thread.
void webLogAtWill(const char *format, ...) __attribute__((format(printf, 1, 2)));
// MHD_OPTION_EXTERNAL_LOGGER: libmicrohttpd's messages, each a line a client can cause at will
// (one per dropped connection, departed stream or malformed request).
__attribute__((format(printf, 2, 0))) void webLogFromLibrary(void *, const char *format,
                                                             va_list args);

// Counts a log line of the kind format (a text that lives as long as the program) at nowMs
// (monotonic). Returns 0 when the line is left out, else the count of its kind since the last
// one written, this one included: a kind is written at most once per WEB_LOG_EVERY_MS. Any
// thread.
uint64_t logThrottle(const char *format, int64_t nowMs);
