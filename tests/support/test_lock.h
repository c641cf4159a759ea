// tests/support/test_lock.h: a scoped hold of a platform lock, for the recording test doubles.
#pragma once

#include "app/platform.h"

// A lock made on first use, so that doubles can be called from any thread at any time.
struct TestLock {
    LockHandle handle = lockCreate();
};

struct TestLockHold {
    explicit TestLockHold(TestLock &lock) : held(lock.handle) { lockAcquire(held); }
    ~TestLockHold() { lockRelease(held); }
    TestLockHold(const TestLockHold &) = delete;
    TestLockHold &operator=(const TestLockHold &) = delete;
    LockHandle held;
};
