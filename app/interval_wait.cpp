// app/interval_wait.cpp: the poller's wait between cycles, a timed wait on the wake semaphore.
#include "app/platform.h"

int intervalWait(SemaphoreHandle semaphore, uint32_t ms) {
    return semaphoreWait(semaphore, ms);
}
