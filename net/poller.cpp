// net/poller.cpp: the status poller: one exchange per cycle, its effects, then the interval wait.
#include "net/poller.h"

#include <string.h>

#include "app/monitor_state.h"
#include "net/exchange.h"
#include "net/poll_cadence.h"
#include "net/poller_effects.h"

// The state record's texts that travel hold exactly what the wire carries.
static_assert(sizeof(MonitorState::pendingCommand) == REQUEST_SIZE,
              "a pending command is one request");
static_assert(sizeof(MonitorState::selectedConnection) == WIRE_NAME_SIZE,
              "a selected name is one name on the wire");
static_assert(sizeof(MonitorState::lastConnectionsText) == RECEIVE_LIMIT,
              "a reply's text after its status byte");

enum {
    MAX_BUSY_DOTS = STATUS_TEXT_SIZE - 1 - 14 // what fits after "Server is busy"
};

// Takes what one poll saw into the busy count by the polling rules.
static PollStep takePollStep(PollSeen seen) {
    int32_t count = monitor.busyCount;
    PollStep step = pollCadenceStep(&count, seen);
    monitor.busyCount = count;
    monitor.pollIntervalMs = step.intervalMs;
    return step;
}

// Shows the neutral picture with text as tip, once per change into the neutral state.
static void turnNeutral(const char *text) {
    if (monitor.trayState == TRAY_NEUTRAL)
        return;
    monitor.dialing = false;
    effectSetTrayPicture(ICON2_NAT, text);
    monitor.trayState = TRAY_NEUTRAL;
    effectDisableDialHangup();
}

// What every cycle without an answer ends with.
static void endWithoutAnswer(const char *text) {
    effectClearList();
    effectSetStatusLine(text);
    lockAcquire(monitor.stateLock);
    monitor.lastConnectionsText[0] = '\0';
    lockRelease(monitor.stateLock);
}

// A reply '0' or '1': the gateway's connection is down or up, with its list from byte 1.
static void actOnConnectionState(const char *reply, bool up) {
    const char *text = up ? "Connected" : "Disconnected";
    TrayState state = up ? TRAY_ON : TRAY_OFF;
    (void)takePollStep(SEEN_STATE);
    monitor.dialing = false;
    if (monitor.trayState != state) {
        effectSetTrayPicture(up ? ICON4_ON : ICON3_OFF, text);
        monitor.trayState = state;
    }
    effectSetStatusLine(text);
    updateConnectionList(reply + 1);
}

// A reply '2': the gateway is carrying out a request.
static void actOnBusy(void) {
    char text[STATUS_TEXT_SIZE];
    (void)takePollStep(SEEN_BUSY);
    lockAcquire(monitor.stateLock);
    formatStatusText(text, "Sent command: %s", monitor.pendingCommand);
    lockRelease(monitor.stateLock);
    if (monitor.trayState != TRAY_BUSY) {
        effectSetTrayPicture(monitor.dialing ? ICON6_DIAL : ICON5_BUSY, text);
        effectDisableDialHangup();
        monitor.trayState = TRAY_BUSY;
    }
    effectSetStatusLine(text);
}

// No datagram: a plain silence, or one more busy count while the gateway works.
static void actOnSilence(const char *gateway) {
    char text[STATUS_TEXT_SIZE];
    int32_t count = monitor.busyCount;
    PollStep step = takePollStep(SEEN_SILENCE);
    if (!step.busy && !step.gaveUp) {
        formatStatusText(text, "No response from %s", gateway);
        turnNeutral(text);
        endWithoutAnswer(text);
        return;
    }
    int dots = count < MAX_BUSY_DOTS ? count : MAX_BUSY_DOTS;
    int length = formatStatusText(text, "Server is busy");
    memset(text + length, '.', (size_t)dots);
    text[length + dots] = '\0';
    if (step.gaveUp)
        turnNeutral(text);
    endWithoutAnswer(text);
}

unsigned pollerMain(void *unused) {
    (void)unused;
    monitor.busyCount = 0;
    bool woken = false;
    if (monitor.stopRequested)
        return 0;
    char request[REQUEST_SIZE];
    char gateway[GATEWAY_SIZE];
    char reply[REPLY_BUFFER_SIZE];
    for (;;) {
        lockAcquire(monitor.stateLock);
        copyText(request, sizeof request, woken ? monitor.pendingCommand : STATUS_QUERY);
        copyText(gateway, sizeof gateway, monitor.gateway);
        lockRelease(monitor.stateLock);

        Socket socket;
        ExchangeOutcome outcome = exchangeStatus(gateway, request, reply, &socket);
        if (outcome == EXCHANGE_REPLY) {
            if (reply[0] == STATUS_DOWN || reply[0] == STATUS_UP)
                actOnConnectionState(reply, reply[0] == STATUS_UP);
            else if (reply[0] == STATUS_BUSY)
                actOnBusy();
            // Any other status byte changes nothing.
        } else {
            // No socket, or both receive attempts failed: handled as a time-out, since no
            // reply was received that could be acted on.
            actOnSilence(gateway);
        }
        closeSocket(socket);

        woken = intervalWait(monitor.wakeSemaphore, monitor.pollIntervalMs) != WAIT_TIMED_OUT;
        if (monitor.stopRequested)
            return 0;
    }
}

int restartPoller(unsigned (*body)(void *), const char *tip) {
    // One procedure for the window and the tests: the stop, the wait and the semaphore's drain
    // are the ones the program runs.
    monitor.pollerRestarting = true;
    if (monitor.pollerThread != NULL) {
        monitor.stopRequested = true;
        semaphoreRelease(monitor.wakeSemaphore);
        if (threadWaitAnswering(monitor.pollerThread, &monitor.windowEnding) == WAIT_GAVE_UP) {
            // Exit came during the wait: the program ends at once, without the old poller.
            monitor.pollerRestarting = false;
            return RESTART_GAVE_UP;
        }
        // A release the old poller did not take any more (it may have seen the stop request
        // just after a timed-out wait) must not end the new poller's first wait early and make
        // it send the last request again.
        (void)semaphoreWait(monitor.wakeSemaphore, 0);
        monitor.stopRequested = false;
        threadRelease(monitor.pollerThread);
        monitor.pollerThread = NULL;
    }
    // The tip goes out while no poller runs, so that the new poller's first state change is
    // never overwritten by it.
    effectSetTrayTip(tip);
    monitor.pollerThread = threadStart(body);
    monitor.pollerRestarting = false;
    return monitor.pollerThread != NULL ? RESTART_STARTED : RESTART_FAILED;
}

void updateConnectionList(const char *text) {
    lockAcquire(monitor.stateLock);
    if (text[0] != '\0' && strcmp(text, monitor.lastConnectionsText) == 0) {
        lockRelease(monitor.stateLock);
        return;
    }
    copyText(monitor.lastConnectionsText, sizeof monitor.lastConnectionsText, text);
    lockRelease(monitor.stateLock);

    effectClearList();
    effectDisableDialHangup();
    size_t offset = 0;
    const char *entry;
    size_t length;
    while (nextEntry(text, &offset, &entry, &length))
        effectAddListEntry(entry, (unsigned)length);
}
