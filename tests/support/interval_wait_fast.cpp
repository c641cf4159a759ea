// tests/support/interval_wait_fast.cpp: an interval wait that never sleeps, for the poller tests.
// It takes the semaphore when it was released (so wakes and stop requests behave as in the
// program) and otherwise reports a time-out at once, recording the interval asked for.
#include "tests/support/interval_wait_fast.h"

#include "tests/support/test_lock.h"

#include "app/platform.h"

static TestLock intervalsLock;
static std::vector<uint32_t> intervals;

int intervalWait(SemaphoreHandle semaphore, uint32_t ms) {
    {
        TestLockHold hold(intervalsLock);
        intervals.push_back(ms);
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
}
