// linklampd/refusal_log.h: counting of refused and malformed datagrams, with log lines that
// are limited per time window and a summary of the rest, so a flood cannot flood the log.
#pragma once

#include <stdint.h>

#include "linklampd/request_decision.h"

struct RefusalCounts {
    uint64_t refusals[REFUSAL_KIND_COUNT];
    uint64_t malformed[MALFORMED_KIND_COUNT];
};

struct RefusalLog {
    RefusalCounts total;    // since start
    RefusalCounts unlogged; // this window, not logged one by one
    int64_t windowStartMs;
    int64_t windowMs; // window length
    int linesInWindow;
    int linesPerWindow; // refusal lines logged one by one per window
    char lastUnloggedSource[24];
};

// Starts the counts with windows of windowMs and linesPerWindow single lines in each.
void refusalLogStart(RefusalLog *log, int64_t windowMs, int linesPerWindow, int64_t nowMs);

// Counts one refusal (malformed: its kind, else MALFORMED_NONE). Returns true when the caller
// should log it on a line of its own; otherwise it is kept for the window's summary.
bool refusalCount(RefusalLog *log, Refusal refusal, MalformedKind malformed, const char *source,
                  int64_t nowMs);

// When the window is over: logs the summary of what it kept (if anything) and starts the next
// window. Called by the main loop at least once a second.
void refusalLogTick(RefusalLog *log, int64_t nowMs);

// Counts the refusal of decision d (of the datagram's length bytes at data, from the endpoint
// text from) and, within the window's budget, logs it on a line of its own: the one place every
// refusal is counted and logged. connectionName is the quoted configured name of the
// connection d names, for REFUSAL_NOTHING_TO_DO.
void logRefusal(RefusalLog *log, const Decision *d, const unsigned char *data, size_t length,
                const char *from, const char *connectionName, int64_t nowMs);

// Short names of the refusal and malformed kinds, for log lines.
const char *refusalName(Refusal refusal);
const char *malformedName(MalformedKind kind);

// Formats counts as "not allowed 3, malformed 2 (empty 1, binary 1), ..." listing only kinds
// that are not 0 ("none" when all are). Returns out.
const char *formatRefusalCounts(const RefusalCounts *counts, char *out, size_t size);
