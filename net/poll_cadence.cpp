// net/poll_cadence.cpp: the timing rules of a polling client.
#include "net/poll_cadence.h"

PollStep pollCadenceStep(int32_t *busyCount, PollSeen seen) {
    PollStep step = {POLL_NORMAL_INTERVAL_MS, false, false};
    if (seen == SEEN_STATE) {
        *busyCount = 0;
        return step;
    }
    if (seen == SEEN_SILENCE && *busyCount == 0)
        return step;
    // A busy reply, or a silence while busy: one more count. Busy replies never give up, so a
    // count already past the limit gives up at the first silence.
    if (*busyCount < INT32_MAX)
        (*busyCount)++;
    step.intervalMs = POLL_BUSY_INTERVAL_MS;
    step.busy = true;
    if (seen == SEEN_SILENCE && *busyCount >= POLL_BUSY_GIVE_UP) {
        *busyCount = 0;
        step.intervalMs = POLL_NORMAL_INTERVAL_MS;
        step.busy = false;
        step.gaveUp = true;
    }
    return step;
}
