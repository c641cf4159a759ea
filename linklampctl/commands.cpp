// linklampctl/commands.cpp: the client's commands over the core's exchange, name rules and magic
// packet. Nothing here runs before parseArguments has accepted the command line.
#include <stdio.h>
#include <string.h>

#include "app/text_rules.h"
#include "linklampctl/console.h"
#include "linklampctl/ctl.h"
#include "linklampctl/report.h"
#include "linklampctl/tcp_probe.h"
#include "net/exchange.h"
#include "net/poll_cadence.h"
#include "net/wake_on_lan.h"

// The views are large (a full list of names); they live here rather than on the stack.
static GatewayView current;
static GatewayView previous;

static void reportNoAnswer(void) {
    fprintf(stderr, "linklampctl: no answer from %s\n", ctl.gateway);
    fflush(stderr);
}

static void reportUnreadable(void) {
    fprintf(stderr, "linklampctl: the reply of %s has no status this client knows\n", ctl.gateway);
    fflush(stderr);
}

// Exit code of a status reply's state.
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
    }
    return CTL_NO_ANSWER;
}

int runStatus(void) {
    askGateway(ctl.gateway, STATUS_QUERY, &current);
    if (current.state == VIEW_UNREADABLE)
        reportUnreadable();
    if (ctl.json)
        printStatusJson(&current, ctl.gateway, NULL);
    else
        printStatusPlain(&current);
    return stateExit(current.state);
}

int runList(void) {
    askGateway(ctl.gateway, STATUS_QUERY, &current);
    switch (current.state) {
    case VIEW_DOWN:
    case VIEW_UP:
        printNames(&current, ctl.json);
        return CTL_OK;
    case VIEW_BUSY:
        fprintf(stderr, "linklampctl: %s is busy and sent no list\n", ctl.gateway);
        return CTL_BUSY;
    case VIEW_UNREADABLE:
        reportUnreadable();
        break;
    case VIEW_NO_ANSWER:
        reportNoAnswer();
        break;
    }
    return CTL_NO_ANSWER;
}

// Whether a reply that is no longer busy shows the connection where the request wanted it:
// listed and up after a dial, not up after a hang-up.
static bool reachedWanted(const GatewayView *view, const char *wireName, bool dial) {
    int i = findConnection(view, wireName);
    bool up = i >= 0 && view->connections[i].up;
    return dial ? up : !up;
}

int runDialOrHangup(bool dial) {
    char wireName[CTL_NAME_MAX + 1];
    copyText(wireName, sizeof wireName, ctl.name);
    spacesToNbsp(wireName);

    // The name must be in the gateway's list, when its reply carries one.
    askGateway(ctl.gateway, STATUS_QUERY, &current);
    if (current.state == VIEW_NO_ANSWER) {
        reportNoAnswer();
        return CTL_NO_ANSWER;
    }
    if (current.count > 0 && findConnection(&current, wireName) < 0) {
        fprintf(stderr, "linklampctl: %s lists no connection named '%s'\n", ctl.gateway, ctl.name);
        return CTL_UNKNOWN_NAME;
    }

    char request[REQUEST_SIZE];
    formatRequest(request, sizeof request, dial ? NAMED_DIAL : NAMED_HANGUP, wireName);
    askGateway(ctl.gateway, request, &current);
    if (current.state == VIEW_NO_ANSWER) {
        reportNoAnswer();
        return CTL_NO_ANSWER;
    }
    if (!ctl.wait)
        return CTL_OK;

    // Poll every 500 ms until a reply is no longer busy, or the time is up.
    uint32_t start = consoleMilliseconds();
    uint32_t limit = ctl.waitSeconds * 1000u;
    for (;;) {
        if (current.state == VIEW_DOWN || current.state == VIEW_UP) {
            if (reachedWanted(&current, wireName, dial))
                return CTL_OK;
            fprintf(stderr, "linklampctl: the %s of '%s' did not succeed\n",
                    dial ? "dial" : "hang-up", ctl.name);
            return CTL_DOWN;
        }
        uint32_t elapsed = consoleMilliseconds() - start;
        if (elapsed >= limit)
            break;
        uint32_t left = limit - elapsed;
        consoleSleep(left < (uint32_t)POLL_BUSY_INTERVAL_MS ? left
                                                            : (uint32_t)POLL_BUSY_INTERVAL_MS);
        if (consoleMilliseconds() - start >= limit)
            break;
        askGateway(ctl.gateway, STATUS_QUERY, &current);
    }
    fprintf(stderr, "linklampctl: gave up waiting for '%s' after %u seconds\n", ctl.name,
            ctl.waitSeconds);
    return CTL_BUSY;
}

// --wait-up: tries a TCP connection to ctl.upHost:ctl.upPort about once a second until one is
// accepted (CTL_OK) or ctl.upSeconds have passed (CTL_BUSY).
static int waitUntilUp(void) {
    uint32_t start = consoleMilliseconds();
    uint32_t limit = ctl.upSeconds * 1000u;
    for (;;) {
        uint32_t elapsed = consoleMilliseconds() - start;
        uint32_t left = elapsed < limit ? limit - elapsed : 0;
        uint32_t slice = left < (uint32_t)CTL_UP_PROBE_MS ? left : (uint32_t)CTL_UP_PROBE_MS;
        uint32_t tryStart = consoleMilliseconds();
        int probe = tcpProbe(ctl.upHost, ctl.upPort, slice > 0 ? slice : 1);
        if (probe == TCP_PROBE_UP)
            return CTL_OK;
        if (probe == TCP_PROBE_NO_HOST) {
            fprintf(stderr, "linklampctl: --wait-up: can't get %s host entry\n", ctl.upHost);
            return CTL_BUSY;
        }
        if (consoleMilliseconds() - start >= limit)
            break;
        // A refused connection returns at once: wait out the rest of the second.
        uint32_t spent = consoleMilliseconds() - tryStart;
        if (spent < slice)
            consoleSleep(slice - spent);
        if (consoleMilliseconds() - start >= limit)
            break;
    }
    fprintf(stderr, "linklampctl: %s:%u did not accept a connection within %u seconds\n",
            ctl.upHost, ctl.upPort, ctl.upSeconds);
    return CTL_BUSY;
}

// wake NAME --via-gateway: one "wake NAME" request; the gateway answers it with its status.
static int wakeViaGateway(void) {
    char wireName[CTL_NAME_MAX + 1];
    copyText(wireName, sizeof wireName, ctl.name);
    spacesToNbsp(wireName);
    char request[REQUEST_SIZE];
    formatRequest(request, sizeof request, NAMED_WAKE, wireName);
    askGateway(ctl.gateway, request, &current);
    if (current.state == VIEW_NO_ANSWER) {
        reportNoAnswer();
        return CTL_NO_ANSWER;
    }
    return CTL_OK;
}

int runWake(void) {
    if (ctl.viaGateway) {
        int code = wakeViaGateway();
        return code == CTL_OK && ctl.waitUp ? waitUntilUp() : code;
    }
    int sent;
    if (ctl.wakeHost[0] == '\0' && ctl.wakePort == 0)
        sent = sendMagicPacketTo(ctl.mac, "255.255.255.255", 0);
    else
        sent = sendMagicPacketTo(
            ctl.mac, ctl.wakeHost[0] != '\0' ? ctl.wakeHost : "255.255.255.255", ctl.wakePort);
    if (sent != 0) {
        fprintf(stderr, "linklampctl: the magic packet could not be sent\n");
        return CTL_DOWN;
    }
    return ctl.waitUp ? waitUntilUp() : CTL_OK;
}

// True when two views would print the same line.
static bool sameView(const GatewayView *a, const GatewayView *b) {
    return a->state == b->state && strcmp(a->text, b->text) == 0;
}

int runWatch(void) {
    consoleCatchInterrupt();
    int32_t busyCount = 0;
    bool printed = false;
    uint32_t interval = POLL_NORMAL_INTERVAL_MS;
    while (!consoleInterrupted()) {
        askGateway(ctl.gateway, STATUS_QUERY, &current);
        // The tray program's rules: a busy gateway is asked every 500 ms, and silence after a
        // busy reply is still busy, until 240 busy cycles in a row give up.
        if (current.state != VIEW_UNREADABLE) { // an unreadable reply changes nothing
            PollStep step =
                pollCadenceStep(&busyCount, current.state == VIEW_BUSY        ? SEEN_BUSY
                                            : current.state == VIEW_NO_ANSWER ? SEEN_SILENCE
                                                                              : SEEN_STATE);
            interval = step.intervalMs;
            if (current.state == VIEW_NO_ANSWER && step.busy)
                current.state = VIEW_BUSY;
        }
        if (current.state != VIEW_UNREADABLE && !consoleInterrupted() &&
            (!printed || !sameView(&current, &previous))) {
            char time[32];
            formatUtcTime(time, sizeof time);
            if (ctl.json)
                printStatusJson(&current, ctl.gateway, time);
            else
                printWatchPlain(&current, time);
            previous = current;
            printed = true;
        }
        consoleSleep(interval);
    }
    return CTL_OK;
}
