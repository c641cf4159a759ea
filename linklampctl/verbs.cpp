// linklampctl/verbs.cpp: the client's verbs (status, list, dial, hangup, is-up, wake, watch)
// over its exchange with the gateway, the core's name rules and the magic packet. Nothing here
// runs before parseArguments has accepted the command line.
#include <stdio.h>
#include <string.h>

#include "app/text_format.h"
#include "app/text_rules.h"
#include "client/codepage.h"
#include "linklampctl/console.h"
#include "linklampctl/ctl.h"
#include "linklampctl/gateway_exchange.h"
#include "linklampctl/report.h"
#include "linklampctl/tcp_probe.h"
#include "net/poll_cadence.h"

// The views are large (a full list of names); they live here rather than on the stack.
static GatewayView current;
static GatewayView previous;

// Exit code of a view's state.
static int stateExit(ViewState state) {
    switch (state) {
    case VIEW_UP:
        return CTL_OK;
    case VIEW_DOWN:
        return CTL_DOWN;
    case VIEW_BUSY:
        return CTL_BUSY;
    case VIEW_NO_ANSWER:
    case VIEW_UNREADABLE:
        break;
    case VIEW_NOT_SENT:
        return CTL_NOT_SENT;
    }
    return CTL_NO_ANSWER;
}

// True when the view is a reply with a status the client read.
static bool answered(const GatewayView *view) {
    return view->state == VIEW_DOWN || view->state == VIEW_UP || view->state == VIEW_BUSY;
}

// Writes the view's problem, if it has one, to standard error.
static void reportViewProblem(const GatewayView *view) {
    if (view->problem[0] != '\0')
        reportProblem(view->problem);
}

// A name (in the gateway's code page, spaces as spaces) as messages show it, quoted.
static void quoteName(const char *name, char *out, size_t size) {
    char shown[4 * WIRE_NAME_SIZE];
    char typed[WIRE_NAME_SIZE];
    copyText(typed, sizeof typed, name);
    nbspToSpaces(typed);
    shownName(ctl.codepage, consoleConvertsNames(), typed, shown, sizeof shown);
    (void)formatText(out, size, "'%s'", shown);
}

static void reportUnknownName(const char *name) {
    char quoted[4 * WIRE_NAME_SIZE + 3];
    quoteName(name, quoted, sizeof quoted);
    char text[sizeof quoted + 300];
    (void)formatText(text, sizeof text, "%s lists no connection named %s", ctl.gateway, quoted);
    reportProblem(text);
}

// "1 second", "5 seconds".
static const char *secondsWord(unsigned seconds) {
    return seconds == 1 ? "second" : "seconds";
}

int runStatus(void) {
    askGateway(STATUS_QUERY, &current);
    reportViewProblem(&current);
    if (ctl.json)
        printStatusJson(&current, NULL);
    else
        printStatusPlain(&current);
    return stateExit(current.state);
}

int runList(void) {
    askGateway(STATUS_QUERY, &current);
    reportViewProblem(&current);
    if (current.hasList) {
        printNames(&current, ctl.json);
        return CTL_OK;
    }
    if (current.state == VIEW_BUSY) {
        char text[CTL_HOST_SIZE + 64];
        (void)formatText(text, sizeof text, "%s is busy and sent no list", ctl.gateway);
        reportProblem(text);
    }
    return stateExit(current.state);
}

// The name's wire form (spaces as 0xA0) in wire (WIRE_NAME_SIZE bytes).
static void wireNameOf(const char *name, char *wire) {
    copyText(wire, WIRE_NAME_SIZE, name);
    spacesToNbsp(wire);
}

int runIsUp(void) {
    char wireName[WIRE_NAME_SIZE];
    wireNameOf(ctl.name, wireName);
    askGateway(STATUS_QUERY, &current);
    reportViewProblem(&current);
    if (!answered(&current)) {
        printLine(stateWord(current.state));
        return stateExit(current.state);
    }
    if (!current.hasList) {
        printLine("busy");
        return CTL_BUSY;
    }
    int i = findConnection(&current, wireName);
    if (i < 0) {
        reportUnknownName(ctl.name);
        printLine("unknown");
        return CTL_UNKNOWN_NAME;
    }
    printLine(current.connections[i].up ? "up" : "down");
    return current.connections[i].up ? CTL_OK : CTL_DOWN;
}

// Prints the connection's state reached after a --wait: "up NAME" or "down NAME".
static void printReached(bool up) {
    char shown[4 * WIRE_NAME_SIZE];
    shownName(ctl.codepage, consoleConvertsNames(), ctl.name, shown, sizeof shown);
    char line[sizeof shown + 8];
    (void)formatText(line, sizeof line, "%s %s", up ? "up" : "down", shown);
    printLine(line);
}

int runDialOrHangup(bool dial) {
    char wireName[WIRE_NAME_SIZE];
    wireNameOf(ctl.name, wireName);

    // The name must be in the gateway's list, when its reply carries one with entries.
    askGateway(STATUS_QUERY, &current);
    if (!answered(&current)) {
        reportViewProblem(&current);
        return stateExit(current.state);
    }
    int listed = current.hasList ? findConnection(&current, wireName) : -1;
    if (current.hasList && current.count > 0 && listed < 0) {
        reportUnknownName(ctl.name);
        return CTL_UNKNOWN_NAME;
    }
    // Whether a list showed the connection away from where the request wants it. A busy reply
    // lists a connection whose dial or hang-up is still running as it was before that
    // operation, and the gateway does nothing with a request for it meanwhile: until a list
    // showed the connection away, only a reply that is no longer busy tells where it is.
    bool seenAway = listed >= 0 && current.connections[listed].up != dial;

    char request[REQUEST_SIZE];
    formatRequest(request, sizeof request, dial ? NAMED_DIAL : NAMED_HANGUP, wireName);
    askGateway(request, &current);
    if (!answered(&current)) {
        reportViewProblem(&current);
        return stateExit(current.state);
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
        if (current.hasList) {
            int i = findConnection(&current, wireName);
            if (i < 0 && current.count > 0) {
                reportUnknownName(ctl.name);
                return CTL_UNKNOWN_NAME;
            }
            bool up = i >= 0 && current.connections[i].up;
            if (up != dial)
                seenAway = true;
            if (up == dial && (seenAway || current.state != VIEW_BUSY)) {
                printReached(up);
                return CTL_OK;
            }
            if (current.state != VIEW_BUSY) {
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
        askGateway(STATUS_QUERY, &current);
    }
    char quoted[4 * WIRE_NAME_SIZE + 3];
    quoteName(ctl.name, quoted, sizeof quoted);
    char text[sizeof quoted + 64];
    (void)formatText(text, sizeof text, "gave up waiting for %s after %u %s", quoted,
                     ctl.waitSeconds, secondsWord(ctl.waitSeconds));
    reportProblem(text);
    return CTL_BUSY;
}

// --wait-up: tries a TCP connection to ctl.upHost:ctl.upPort about once a second until one is
// accepted (CTL_OK) or ctl.upSeconds have passed (CTL_BUSY).
static int waitUntilUp(void) {
    uint32_t address;
    char problem[512];
    if (!lookUpTarget(ctl.upHost, "--wait-up's host", &address, problem, sizeof problem)) {
        reportProblem(problem);
        return CTL_NOT_SENT;
    }
    const unsigned char *bytes = (const unsigned char *)&address;
    char dotted[16];
    (void)formatText(dotted, sizeof dotted, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    uint32_t start = consoleMilliseconds();
    uint32_t limit = ctl.upSeconds * 1000u;
    for (;;) {
        uint32_t elapsed = consoleMilliseconds() - start;
        uint32_t left = elapsed < limit ? limit - elapsed : 0;
        uint32_t slice = left < (uint32_t)CTL_UP_PROBE_MS ? left : (uint32_t)CTL_UP_PROBE_MS;
        uint32_t tryStart = consoleMilliseconds();
        int probe = tcpProbe(dotted, ctl.upPort, slice > 0 ? slice : 1);
        if (probe == TCP_PROBE_UP)
            return CTL_OK;
        if (consoleMilliseconds() - start >= limit)
            break;
        // A refused connection returns at once: wait out the rest of the second.
        uint32_t spent = consoleMilliseconds() - tryStart;
        if (spent < slice)
            consoleSleep(slice - spent);
        if (consoleMilliseconds() - start >= limit)
            break;
    }
    char text[CTL_HOST_SIZE + 96];
    (void)formatText(text, sizeof text, "%s:%u did not accept a connection within %u %s",
                     ctl.upHost, ctl.upPort, ctl.upSeconds, secondsWord(ctl.upSeconds));
    reportProblem(text);
    return CTL_BUSY;
}

// wake NAME --via-gateway: one "wake NAME" request; the gateway answers it with its status.
static int wakeViaGateway(void) {
    char wireName[WIRE_NAME_SIZE];
    wireNameOf(ctl.name, wireName);
    char request[REQUEST_SIZE];
    formatRequest(request, sizeof request, NAMED_WAKE, wireName);
    askGateway(request, &current);
    if (!answered(&current)) {
        reportViewProblem(&current);
        return stateExit(current.state);
    }
    return CTL_OK;
}

int runWake(void) {
    if (ctl.viaGateway) {
        int code = wakeViaGateway();
        return code == CTL_OK && ctl.waitUp ? waitUntilUp() : code;
    }
    char problem[512];
    if (!sendWakePacket(problem, sizeof problem)) {
        reportProblem(problem);
        return CTL_NOT_SENT;
    }
    return ctl.waitUp ? waitUntilUp() : CTL_OK;
}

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
        if (askGateway(STATUS_QUERY, &current) != ASK_DONE)
            break;
        // The gateway's name is looked up once: when that failed it stays so, and watch ends
        // after its line. A failed socket or send (a route gone for a moment) may pass.
        bool lasting = current.state == VIEW_NOT_SENT && !current.sendFailed;
        // The tray program's rules: a busy gateway is asked every 500 ms, and silence after a
        // busy reply is still busy, until 240 busy cycles in a row give up. A failed send
        // counts as silence, but is shown as it is.
        if (current.state != VIEW_UNREADABLE && !lasting) { // an unreadable reply changes nothing
            PollStep step = pollCadenceStep(&busyCount, cadenceSeen(current.state));
            interval = step.intervalMs;
            if (current.state == VIEW_NO_ANSWER && step.busy)
                current.state = VIEW_BUSY;
        }
        if (interval == POLL_NORMAL_INTERVAL_MS)
            interval = ctl.intervalMs;
        if ((current.state != VIEW_UNREADABLE || ctl.once) &&
            (!printed || !sameView(&current, &previous))) {
            if (current.state != VIEW_BUSY)
                reportViewProblem(&current);
            char time[32];
            formatUtcTime(time, sizeof time);
            if (ctl.json)
                printStatusJson(&current, time);
            else
                printWatchPlain(&current, time);
            if (outputFailed())
                return CTL_OUTPUT;
            previous = current;
            printed = true;
        }
        if (ctl.once || lasting)
            return stateExit(current.state);
        consoleSleep(interval);
    }
    if (consoleOutputGone() && !consoleInterrupted()) {
        reportProblem("standard output was closed: watch ends");
        return CTL_OUTPUT;
    }
    return CTL_OK;
}
