// tests/support/platform_create_fault.cpp: locks and semaphores for one thread, with creates that
// fail on request. Linked instead of the platform file by the start-up tests; no threads.
#include "tests/support/platform_create_fault.h"

#include <stddef.h>

#include "app/platform.h"

struct PlatformLock {
    int held;
};

struct PlatformSemaphore {
    int count;
};

// Records come from fixed pools, used round (the tests make a few and never destroy one; on one
// thread a record shared after a wrap does no harm).
enum { POOL_SIZE = 64 };
static PlatformLock locks[POOL_SIZE];
static PlatformSemaphore semaphores[POOL_SIZE];
static int locksMade = 0;
static int semaphoresMade = 0;

static CreateFault fault = FAULT_NONE;
static int lockCalls = 0;
static int semaphoreCalls = 0;

void setCreateFault(CreateFault which) {
    fault = which;
    lockCalls = 0;
    semaphoreCalls = 0;
}

int lockCreateCalls(void) {
    return lockCalls;
}
int semaphoreCreateCalls(void) {
    return semaphoreCalls;
}

LockHandle lockCreate(void) {
    lockCalls++;
    if (fault == FAULT_LOCK)
        return NULL;
    return &locks[locksMade++ % POOL_SIZE];
}

void lockAcquire(LockHandle lock) {
    lock->held++;
}
void lockRelease(LockHandle lock) {
    lock->held--;
}

SemaphoreHandle semaphoreCreate(void) {
    semaphoreCalls++;
    if (fault == FAULT_SEMAPHORE)
        return NULL;
    return &semaphores[semaphoresMade++ % POOL_SIZE];
}

void semaphoreRelease(SemaphoreHandle semaphore) {
    semaphore->count = 1;
}

int semaphoreWait(SemaphoreHandle semaphore, uint32_t ms) {
    (void)ms;
    if (semaphore->count == 0)
        return WAIT_TIMED_OUT;
    semaphore->count = 0;
    return WAIT_TAKEN;
}
