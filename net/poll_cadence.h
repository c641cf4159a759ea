// net/poll_cadence.h: the timing rules of a client that polls the gateway (the tray program's
// poller, linklampctl watch): every 10 s, every 500 ms while the gateway is busy, and a silence
// after a busy reply still counts as busy, until 240 busy counts in a row give up.
#pragma once

#include <stdint.h>

enum {
    POLL_NORMAL_INTERVAL_MS = 10000,
    POLL_BUSY_INTERVAL_MS = 500,
    POLL_BUSY_GIVE_UP = 240 // busy counts after which a silence no longer counts as busy
};

// What one poll saw.
enum PollSeen {
    SEEN_STATE = 0,  // a reply '0' or '1': the connection's state
    SEEN_BUSY = 1,   // a reply '2'
    SEEN_SILENCE = 2 // no reply
};

struct PollStep {
    uint32_t intervalMs; // until the next poll
    bool busy;           // the gateway counts as busy: a busy reply, or a silence while busy
    bool gaveUp;         // this silence ended a busy stretch of POLL_BUSY_GIVE_UP counts
};

// Takes what one poll saw into *busyCount (busy counts in a row, at most INT32_MAX) and says
// what follows.
PollStep pollCadenceStep(int32_t *busyCount, PollSeen seen);
