// linklampd/service_log.h: log lines of the service on standard error that never block it, and
// safe quoting of bytes that came from the network.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "app/diag.h"

enum { LOG_QUOTED_SIZE = 4 * 255 + 3, ADDRESS_TEXT_SIZE = 24 };

// Writes "linklampd: " and the formatted text (cut to 2047 bytes) and a line feed to standard
// error. The journal keeps standard error, so this is the service's only log. It never waits:
// while the stream takes nothing the line is dropped and counted, and the next line that gets
// through is preceded by one saying how many were dropped. Any thread (the loop and the
// history's writer): each line is written whole under one lock.
void logLine(const char *format, ...) LINKLAMP_PRINTF(1, 2);

// "linklampd: ", or nothing when standard error is the journal's stream (JOURNAL_STREAM names
// it), which adds the program's name itself.
const char *logPrefix(void);

// Writes what logLine had to keep back (the rest of a line, the note of dropped lines) if the
// stream takes it now. Called by the main loop about every tick. Any thread.
void logFlush(void);

// Quotes length bytes of data for a log line: printable ASCII as it is, everything else (0xA0
// of names included) as \xHH, backslash and quote escaped, all between single quotes; cut to fit
// size. Returns out.
const char *quoteBytes(const void *data, size_t length, char *out, size_t size);

// Formats a network-order IPv4 address and a host-order port as "a.b.c.d:port". Returns out.
const char *formatEndpoint(uint32_t address, uint16_t port, char *out, size_t size);
