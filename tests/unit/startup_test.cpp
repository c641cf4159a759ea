// tests/unit/startup_test.cpp: the start-up step's creates and their failures, and the types of
// the thread layer's handles.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "app/monitor_state.h"
#include "tests/support/diag_record.h"
#include "tests/support/platform_create_fault.h"

// A lock, a semaphore and a thread handle are three types that do not convert into each other.
static_assert(!std::is_convertible<LockHandle, SemaphoreHandle>::value, "lock for semaphore");
static_assert(!std::is_convertible<SemaphoreHandle, LockHandle>::value, "semaphore for lock");
static_assert(!std::is_convertible<ThreadHandle, SemaphoreHandle>::value, "thread for semaphore");
static_assert(!std::is_convertible<SemaphoreHandle, ThreadHandle>::value, "semaphore for thread");
static_assert(!std::is_convertible<LockHandle, ThreadHandle>::value, "lock for thread");
static_assert(!std::is_convertible<ThreadHandle, LockHandle>::value, "thread for lock");
// This would fail if the lock handle were a plain void *, which would let any object pointer pass
// for a lock.
static_assert(!std::is_convertible<void *, LockHandle>::value, "untyped pointer for lock");

// One injected fault and what start-up must leave behind. The create counts are of calls, so a
// create that fails is counted too.
struct StartupCase {
    CreateFault fault;
    int result;
    const char *message; // null: none
    int lockCreates;
    int semaphoreCreates;
    bool lockMade;
    bool semaphoreMade;
};

class StartupTest : public ::testing::TestWithParam<StartupCase> {};

TEST_P(StartupTest, ChecksEveryCreate) {
    const StartupCase &c = GetParam();
    // monitor is global, so the handles and the interval are cleared first; whatever is found in
    // them afterwards was put there by monitorStartup.
    monitor.stateLock = NULL;
    monitor.wakeSemaphore = NULL;
    monitor.pollIntervalMs = 0;
    clearRecordedDiagnostics();
    setCreateFault(c.fault);

    EXPECT_EQ(monitorStartup(), c.result);

    // Without a message the expected list stays empty, so a successful start must show nothing at
    // all.
    std::vector<std::string> expected;
    if (c.message != NULL)
        expected.push_back(c.message);
    EXPECT_EQ(recordedMessages(), expected);
    EXPECT_TRUE(recordedDebugLines().empty());
    EXPECT_EQ(lockCreateCalls(), c.lockCreates);
    EXPECT_EQ(semaphoreCreateCalls(), c.semaphoreCreates);
    // After a failed semaphore the lock is expected to be still there: start-up returns -1 without
    // undoing the first create.
    EXPECT_EQ(monitor.stateLock != NULL, c.lockMade);
    EXPECT_EQ(monitor.wakeSemaphore != NULL, c.semaphoreMade);
    // The interval is checked only after success; these cases say nothing about its value after a
    // failure.
    if (c.result == 0) {
        EXPECT_EQ(monitor.pollIntervalMs, 10000u);
    }
}

// The lock comes first and a failure ends the step. With FAULT_SEMAPHORE both creates are called
// (1, 1), but only the lock is made; with FAULT_LOCK the semaphore create is not reached (1, 0).
INSTANTIATE_TEST_SUITE_P(
    Creates, StartupTest,
    ::testing::Values(StartupCase{FAULT_NONE, 0, NULL, 1, 1, true, true},
                      // A failed lock: its message, and no semaphore is made.
                      StartupCase{FAULT_LOCK, -1, "FATAL ERROR: unable to create LINKLAMP lock\n",
                                  1, 0, false, false},
                      StartupCase{FAULT_SEMAPHORE, -1,
                                  "FATAL ERROR: unable to create LINKLAMP semaphore\n", 1, 1, true,
                                  false}));
