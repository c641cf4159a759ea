// linklampctl/verb_watch.cpp: watch, the gateway polled by the tray program's cadence, a line a
// change.
#include <string.h>

#include "app/text_format.h"
#include "linklampctl/console.h"
#include "linklampctl/ctl.h"
#include "linklampctl/report.h"
#include "linklampctl/verb_parts.h"
#include "net/poll_cadence.h"

// What a view is to the poll cadence: a reply's state, busy, or silence (also a failed send).
static PollSeen cadenceSeen(ViewState state) {
    if (state == VIEW_BUSY)
        return SEEN_BUSY;
    if (state == VIEW_NO_ANSWER || state == VIEW_NOT_SENT)
        return SEEN_SILENCE;
    return SEEN_STATE;
}

// True when two views would print the same line.
static bool sameView(const GatewayView *a, const GatewayView *b) {
    return a->state == b->state && a->hasList == b->hasList && strcmp(a->text, b->text) == 0;
}

int runWatch(void) {
    consoleCatchInterrupt();
    consoleWatchOutput();
    int32_t busyCount = 0;
    bool printed = false;
    uint32_t interval = POLL_NORMAL_INTERVAL_MS;
    while (!consoleInterrupted() && !consoleOutputGone()) {
        if (askGateway(STATUS_QUERY, &verbView) != ASK_DONE)
            break;
        // The gateway's name is looked up once: when that failed it stays so, and watch ends
        // after its line. A failed socket or send (a route gone for a moment) may pass.
        bool lasting = verbView.state == VIEW_NOT_SENT && !verbView.sendFailed;
        // The tray program's rules: a busy gateway is asked every 500 ms, and silence after a
        // busy reply is still busy, until 240 busy cycles in a row give up. A failed send
        // counts as silence, but is shown as it is.
        if (verbView.state != VIEW_UNREADABLE && !lasting) { // an unreadable reply changes nothing
            PollStep step = pollCadenceStep(&busyCount, cadenceSeen(verbView.state));
            interval = step.intervalMs;
            if (verbView.state == VIEW_NO_ANSWER && step.busy)
                verbView.state = VIEW_BUSY;
        }
        if (interval == POLL_NORMAL_INTERVAL_MS)
            interval = ctl.intervalMs;
        if ((verbView.state != VIEW_UNREADABLE || ctl.once) &&
            (!printed || !sameView(&verbView, &verbLastShown))) {
            if (verbView.state != VIEW_BUSY)
                reportViewProblem(&verbView);
            char time[32];
            formatUtcTime(time, sizeof time);
            if (ctl.json)
                printStatusJson(&verbView, time);
            else
                printWatchPlain(&verbView, time);
            if (outputFailed())
                return CTL_OUTPUT;
            verbLastShown = verbView;
            printed = true;
        }
        if (ctl.once || lasting)
            return stateExit(verbView.state);
        consoleSleep(interval);
    }
    if (consoleOutputGone() && !consoleInterrupted()) {
        reportProblem("standard output was closed: watch ends");
        return CTL_OUTPUT;
    }
    return CTL_OK;
}
