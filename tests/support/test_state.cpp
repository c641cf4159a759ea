// tests/support/test_state.cpp: start-up values of the shared state for each test.
#include "tests/support/test_state.h"

#include <stdlib.h>
#include <string.h>

#include "app/monitor_state.h"
#include "tests/support/diag_record.h"
#include "tests/support/interval_wait_fast.h"
#include "tests/support/poller_effects_record.h"

// Makes the tests that share the one monitor independent of each other. The first call creates the
// lock and the semaphore, and later calls reuse them. The fields are written without taking the
// lock and the poller's handle is dropped without ending its thread, so a test must have stopped
// its threads before the next reset.
void resetMonitorForTest(void) {
    if (monitor.stateLock == NULL && monitorStartup() != 0)
        abort(); // no test can run without the lock and the semaphore
    // A zero timeout never blocks: the loop takes leftover wake-ups one at a time and ends at the
    // first wait that takes none.
    while (semaphoreWait(monitor.wakeSemaphore, 0) == WAIT_TAKEN) {
    }
    monitor.gateway[0] = '\0';
    monitor.macText[0] = '\0';
    memset(monitor.mac, 0, sizeof monitor.mac);
    monitor.macValid = false;
    monitor.pendingCommand[0] = '\0';
    monitor.selectedConnection[0] = '\0';
    monitor.dialing = false;
    monitor.busyCount = 0;
    monitor.stopRequested = false;
    monitor.pollIntervalMs = 10000;
    monitor.trayState = TRAY_NEUTRAL;
    monitor.windowVisible = false;
    monitor.lastConnectionsText[0] = '\0';
    monitor.pollerThread = NULL;
    monitor.pollerRestarting = false;
    monitor.windowEnding = false;
    monitor.windowTrayCalls = 0;
    clearRecordedDiagnostics();
    clearRecordedIntervals();
    clearRecordedEffects();
}
