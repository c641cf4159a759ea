// linklampctl/verb_dial.cpp: dial and hangup, and their --wait for the asked state.
#include "client/codepage.h"
#include "app/text_format.h"
#include "linklampctl/console.h"
#include "linklampctl/ctl.h"
#include "linklampctl/report.h"
#include "linklampctl/verb_parts.h"
#include "net/poll_cadence.h"

// Prints the connection's state reached after a --wait: "up NAME" or "down NAME".
static void printReached(bool up) {
    char shown[4 * WIRE_NAME_SIZE];
    shownName(ctl.codepage, consoleConvertsNames(), ctl.name, shown, sizeof shown);
    char line[sizeof shown + 8];
    (void)formatText(line, sizeof line, "%s %s", up ? "up" : "down", shown);
    printLine(line);
}

// The dial (dial true) or hang-up of ctl.name, and its --wait.
static int runDialOrHangup(bool dial) {
    char wireName[WIRE_NAME_SIZE];
    wireNameOf(ctl.name, wireName);

    // The name must be in the gateway's list, when its reply carries one with entries.
    askGateway(STATUS_QUERY, &verbView);
    if (!answered(&verbView)) {
        reportViewProblem(&verbView);
        return stateExit(verbView.state);
    }
    int listed = verbView.hasList ? findConnection(&verbView, wireName) : -1;
    if (verbView.hasList && verbView.count > 0 && listed < 0) {
        reportUnknownName(ctl.name);
        return CTL_UNKNOWN_NAME;
    }
    // Whether a list showed the connection away from where the request wants it. A busy reply
    // lists a connection whose dial or hang-up is still running as it was before that
    // operation, and the gateway does nothing with a request for it meanwhile: until a list
    // showed the connection away, only a reply that is no longer busy tells where it is.
    bool seenAway = listed >= 0 && verbView.connections[listed].up != dial;

    char request[REQUEST_SIZE];
    formatRequest(request, sizeof request, dial ? NAMED_DIAL : NAMED_HANGUP, wireName);
    askGateway(request, &verbView);
    if (!answered(&verbView)) {
        reportViewProblem(&verbView);
        return stateExit(verbView.state);
    }
    if (!ctl.wait)
        return CTL_OK;

    // Poll every 500 ms until a list shows the connection where the request wanted it (a busy
    // one only after a list showed it away), or a reply that is no longer busy shows it did not
    // get there, or the time is up. A list that lacks the name ends the wait: the name is
    // unknown.
    uint32_t start = consoleMilliseconds();
    uint32_t limit = ctl.waitSeconds * 1000u;
    for (;;) {
        if (verbView.hasList) {
            int i = findConnection(&verbView, wireName);
            if (i < 0 && verbView.count > 0) {
                reportUnknownName(ctl.name);
                return CTL_UNKNOWN_NAME;
            }
            bool up = i >= 0 && verbView.connections[i].up;
            if (up != dial)
                seenAway = true;
            if (up == dial && (seenAway || verbView.state != VIEW_BUSY)) {
                printReached(up);
                return CTL_OK;
            }
            if (verbView.state != VIEW_BUSY) {
                char quoted[4 * WIRE_NAME_SIZE + 3];
                quoteName(ctl.name, quoted, sizeof quoted);
                char text[sizeof quoted + 64];
                (void)formatText(text, sizeof text, "the %s of %s did not succeed",
                                 dial ? "dial" : "hang-up", quoted);
                reportProblem(text);
                return CTL_DOWN;
            }
        }
        uint32_t elapsed = consoleMilliseconds() - start;
        if (elapsed >= limit)
            break;
        uint32_t left = limit - elapsed;
        consoleSleep(left < (uint32_t)POLL_BUSY_INTERVAL_MS ? left
                                                            : (uint32_t)POLL_BUSY_INTERVAL_MS);
        if (consoleMilliseconds() - start >= limit)
            break;
        askGateway(STATUS_QUERY, &verbView);
    }
    char quoted[4 * WIRE_NAME_SIZE + 3];
    quoteName(ctl.name, quoted, sizeof quoted);
    char text[sizeof quoted + 64];
    (void)formatText(text, sizeof text, "gave up waiting for %s after %u %s", quoted,
                     ctl.waitSeconds, secondsWord(ctl.waitSeconds));
    reportProblem(text);
    return CTL_BUSY;
}

int runDial(void) {
    return runDialOrHangup(true);
}

int runHangup(void) {
    return runDialOrHangup(false);
}
