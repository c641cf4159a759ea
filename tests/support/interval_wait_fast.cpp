// tests/support/interval_wait_fast.cpp: an interval wait that never sleeps, for the poller tests.
// It takes the semaphore when it was released (so wakes and stop requests behave as in the
// program) and otherwise reports a time-out at once, recording the interval asked for.
#include "tests/support/interval_wait_fast.h"

#include "app/monitor_state.h"
#include "app/platform.h"
#include "tests/support/test_lock.h"

static TestLock intervalsLock;
static std::vector<uint32_t> intervals;
static int waitsLeft;
static std::function<void(int)> waitAction;

int intervalWait(SemaphoreHandle semaphore, uint32_t ms) {
    std::function<void(int)> action;
    int number;
    bool stop = false;
    {
        TestLockHold hold(intervalsLock);
        intervals.push_back(ms);
        number = (int)intervals.size();
        action = waitAction;
        if (waitsLeft > 0 && --waitsLeft == 0)
            stop = true;
    }
    if (action)
        action(number);
    if (stop) {
        monitor.stopRequested = true;
        semaphoreRelease(semaphore);
    }
    return semaphoreWait(semaphore, 0);
}

std::vector<uint32_t> recordedIntervals(void) {
    TestLockHold hold(intervalsLock);
    return intervals;
}

void clearRecordedIntervals(void) {
    TestLockHold hold(intervalsLock);
    intervals.clear();
    waitsLeft = 0;
    waitAction = nullptr;
}

void stopPollerAfterWaits(int waits) {
    TestLockHold hold(intervalsLock);
    waitsLeft = waits;
}

void setIntervalWaitAction(std::function<void(int)> action) {
    TestLockHold hold(intervalsLock);
    waitAction = std::move(action);
}
