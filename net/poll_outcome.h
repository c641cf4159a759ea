// net/poll_outcome.h: what one poll shows by the tray program's table (the lamp, the status line,
// the list, the busy count), for every client that shows the gateway: the tray's poller and
// linklamp-web; each carries the outcome out by its own means.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "net/poll_cadence.h"

enum {
    OUTCOME_LINE_SIZE = 256, // a status line: 255 characters
    // Dots after "Server is busy" at most: what fits in a status line.
    OUTCOME_BUSY_DOTS_MAX = OUTCOME_LINE_SIZE - 1 - 14
};

// What one poll heard.
enum PollHeard {
    HEARD_DOWN = 0,    // a reply '0'
    HEARD_UP = 1,      // a reply '1'
    HEARD_BUSY = 2,    // a reply '2'
    HEARD_SILENCE = 3, // no reply: silence, no socket, or a request that could not be sent
    HEARD_OTHER = 4    // a reply with another status byte (or none): it changes nothing
};

// The lamp a poll shows; LAMP_KEPT leaves it as it is.
enum OutcomeLamp { LAMP_KEPT = 0, LAMP_NEUTRAL, LAMP_OFF, LAMP_ON, LAMP_BUSY, LAMP_DIAL };

// The status line a poll shows; LINE_KEPT leaves it (and everything else) as it is.
enum OutcomeLine {
    LINE_KEPT = 0,
    LINE_DISCONNECTED, // "Disconnected"
    LINE_CONNECTED,    // "Connected"
    LINE_SENT_COMMAND, // "Sent command: " and the last request sent
    LINE_NO_RESPONSE,  // "No response from " and the gateway
    LINE_SERVER_BUSY   // "Server is busy" and one dot a busy count
};

// What becomes of the shown list of connections.
enum OutcomeList {
    LIST_KEPT = 0, // as it was (a busy reply: its list may show a running request's connection
                   // as it was before)
    LIST_TAKEN,    // the reply's list replaces it
    LIST_DROPPED   // no answer: nothing is listed
};

struct PollOutcome {
    OutcomeLamp lamp;
    OutcomeLine line;
    OutcomeList list;
    int dots;            // LINE_SERVER_BUSY: 0 to OUTCOME_BUSY_DOTS_MAX
    bool endsDial;       // the client's dial is over (a state reply, or the neutral lamp)
    uint32_t intervalMs; // until the next poll; 0 with LINE_KEPT (the cadence is not touched)
};

// The outcome of one poll that heard heard, with the polling rules (pollCadenceStep) taken into
// *busyCount; dialing: the client's last request was a dial that may still run (a busy reply
// then shows the dial lamp). HEARD_OTHER leaves *busyCount alone and keeps everything.
PollOutcome pollOutcome(PollHeard heard, int32_t *busyCount, bool dialing);

// Writes the status line of outcome into out (size bytes, at least 1; cut, always terminated):
// pending is the last request sent (LINE_SENT_COMMAND), gateway the gateway as named
// (LINE_NO_RESPONSE). Returns the length written; LINE_KEPT writes an empty text.
int formatOutcomeLine(const PollOutcome *outcome, const char *pending, const char *gateway,
                      char *out, size_t size);
