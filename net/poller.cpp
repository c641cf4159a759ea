// net/poller.cpp: the status poller: one exchange per cycle, its effects, then the interval wait.
#include "net/poller.h"

#include <string.h>

#include "app/monitor_state.h"
#include "net/exchange.h"
#include "net/poll_outcome.h"
#include "net/poller_effects.h"

// The state record's texts that travel hold exactly what the wire carries.
static_assert(sizeof(MonitorState::pendingCommand) == REQUEST_SIZE,
              "a pending command is one request");
static_assert(sizeof(MonitorState::selectedConnection) == WIRE_NAME_SIZE,
              "a selected name is one name on the wire");
static_assert(sizeof(MonitorState::lastConnectionsText) == RECEIVE_LIMIT,
              "a reply's text after its status byte");

static_assert((int)STATUS_TEXT_SIZE == (int)OUTCOME_LINE_SIZE,
              "the status line holds every outcome's line");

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

// Carries out what one cycle heard (reply: the reply when one came) by the outcome table: the
// tray's picture once per change of its state, the status line, the list.
static void showOutcome(PollHeard heard, const char *reply, const char *gateway) {
    int32_t count = monitor.busyCount;
    PollOutcome outcome = pollOutcome(heard, &count, monitor.dialing);
    if (outcome.line == LINE_KEPT)
        return; // any other status byte changes nothing
    monitor.busyCount = count;
    monitor.pollIntervalMs = outcome.intervalMs;
    char text[STATUS_TEXT_SIZE];
    if (outcome.line == LINE_SENT_COMMAND) {
        lockAcquire(monitor.stateLock);
        formatOutcomeLine(&outcome, monitor.pendingCommand, gateway, text, sizeof text);
        lockRelease(monitor.stateLock);
    } else {
        formatOutcomeLine(&outcome, "", gateway, text, sizeof text);
    }
    switch (outcome.lamp) {
    case LAMP_NEUTRAL:
        turnNeutral(text);
        break;
    case LAMP_OFF:
    case LAMP_ON: {
        TrayState state = outcome.lamp == LAMP_ON ? TRAY_ON : TRAY_OFF;
        if (outcome.endsDial)
            monitor.dialing = false;
        if (monitor.trayState != state) {
            effectSetTrayPicture(state == TRAY_ON ? ICON4_ON : ICON3_OFF, text);
            monitor.trayState = state;
        }
        break;
    }
    case LAMP_BUSY:
    case LAMP_DIAL:
        if (monitor.trayState != TRAY_BUSY) {
            effectSetTrayPicture(outcome.lamp == LAMP_DIAL ? ICON6_DIAL : ICON5_BUSY, text);
            effectDisableDialHangup();
            monitor.trayState = TRAY_BUSY;
        }
        break;
    case LAMP_KEPT:
        break;
    }
    if (outcome.list == LIST_DROPPED) {
        endWithoutAnswer(text);
        return;
    }
    effectSetStatusLine(text);
    if (outcome.list == LIST_TAKEN)
        updateConnectionList(reply + 1);
}

// What a cycle heard: its reply's status byte, or silence.
static PollHeard heardOf(ExchangeOutcome outcome, const char *reply) {
    // No socket, or both receive attempts failed: handled as a time-out, since no reply was
    // received that could be acted on.
    if (outcome != EXCHANGE_REPLY)
        return HEARD_SILENCE;
    if (reply[0] == STATUS_DOWN)
        return HEARD_DOWN;
    if (reply[0] == STATUS_UP)
        return HEARD_UP;
    return reply[0] == STATUS_BUSY ? HEARD_BUSY : HEARD_OTHER;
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
        showOutcome(heardOf(outcome, reply), reply, gateway);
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
