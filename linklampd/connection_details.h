// linklampd/connection_details.h: what the service knows of each connection beyond up and down:
// its traffic since it came up (kernel counters summed across resets), the idle hang-up and
// session limit rules over it, and the details answer that pages them to status clients.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "linklampd/request_decision.h"

// The bytes of an interface since a connection came up, from samples of the kernel's counters.
struct TrafficCount {
    bool sampled; // lastRx and lastTx hold a sample
    uint64_t lastRx, lastTx;
    uint64_t rx, tx; // summed since trafficReset
};

// Starts counting from zero; the next sample is the base the later ones count from.
void trafficReset(TrafficCount *t);

// Adds what the counters rx and tx grew by since the last sample. A counter lower than its last
// sample was started again (the interface re-created): all of its value is new, counted from 0;
// never taken as a wrap-around.
void trafficSample(TrafficCount *t, uint64_t rx, uint64_t tx);

// A connection's optional hang-up rules (0: not set).
struct SessionRules {
    int64_t idleMs;       // idle_hangup: hang up after this long idle
    uint64_t idleBelow;   // idle_below: idle while both directions together carry fewer bytes a
                          // minute than this
    int64_t maxSessionMs; // max_session: hang up after this long up
};

enum { IDLE_BELOW_DEFAULT = 1024, IDLE_WINDOW_MS = 60000, SESSION_RETRY_MS = 60000 };

// The watch of one connection while it is up: traffic is judged over windows of a minute (or of
// idle_hangup when shorter), each scaled to bytes a minute.
struct SessionWatch {
    int64_t windowStartMs;
    uint64_t windowStartBytes;
    int64_t quietSinceMs; // the end of its last busy window, or when it came up
    int64_t retryAtMs;    // after a hang-up that left it up, not before this
};

enum SessionVerdict { SESSION_KEEP = 0, SESSION_IDLE, SESSION_TOO_LONG };

// Starts the watch of a connection that came up at upMs with bytes counted so far.
void sessionWatchStart(SessionWatch *w, int64_t upMs, uint64_t bytes);

// Looks at a connection that is up since upMs with bytes (both directions, summed) at nowMs:
// SESSION_TOO_LONG once it has been up max_session, SESSION_IDLE at the end of a window once
// every window of the last idle_hangup was under idle_below, else SESSION_KEEP. After a verdict
// other than SESSION_KEEP it keeps for SESSION_RETRY_MS (a hang-up that failed is tried again
// then).
SessionVerdict sessionWatchStep(SessionWatch *w, const SessionRules *rules, int64_t upMs,
                                uint64_t bytes, int64_t nowMs);

// Reads a duration "90s", "15m", "8h", "2d" or a combination ("1h30m"): at least one number,
// each followed by its unit. Returns 0 with *outMs set, or -1.
int parseDurationText(const char *text, int64_t *outMs);

// The word of a cause in the details answer: "start", "dial", "hangup", "own", "reload", "idle",
// "session-limit".
const char *changeCauseWord(ChangeCause cause);

// The page (1 onwards) connection i of the count views is shown on, and the number of pages.
// Pages are filled in order by each line's longest length, so that they depend on the names
// alone and a connection stays on its page while its counters grow.
int detailsPageOf(const ConnectionView *views, int count, int i);
int detailsPageCount(const ConnectionView *views, int count);

// Formats connection c's details line into out (size bytes): NAME, STATE, SINCE, CAUSE, ADDRESS,
// RX, TX separated by tabs and ended by a line feed, no NUL. Returns its length, 0 when it does
// not fit.
size_t formatDetailsLine(const ConnectionView *c, char *out, size_t size);

// The answer to DETAILS_WORD and a page number: DETAILS_REPLY_HEAD, "PAGE/PAGES", a line feed,
// then the details line of each connection on that page. A page that is no decimal number from
// 1 to PAGES gets the head alone with PAGE 0.
size_t buildDetailsAnswer(const DecisionState *state, const Decision *decision, int64_t nowMs,
                          char *out, size_t size);
