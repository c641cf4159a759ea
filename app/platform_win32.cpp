// app/platform_win32.cpp: threads, the semaphore and the lock on the Win32 kernel objects.
#include "app/platform.h"

#include <stdlib.h>
#include <windows.h>

// The handles are the kernel objects' own HANDLE values, typed; the lock is a critical section.
struct PlatformLock {
    CRITICAL_SECTION section;
};

static HANDLE kernelObject(SemaphoreHandle semaphore) {
    return reinterpret_cast<HANDLE>(semaphore);
}
static HANDLE kernelObject(ThreadHandle thread) {
    return reinterpret_cast<HANDLE>(thread);
}

LockHandle lockCreate(void) {
    PlatformLock *lock = (PlatformLock *)malloc(sizeof *lock);
    if (lock != NULL)
        InitializeCriticalSection(&lock->section);
    return lock;
}

void lockAcquire(LockHandle lock) {
    EnterCriticalSection(&lock->section);
}
void lockRelease(LockHandle lock) {
    LeaveCriticalSection(&lock->section);
}

SemaphoreHandle semaphoreCreate(void) {
    return reinterpret_cast<SemaphoreHandle>(CreateSemaphoreA(NULL, 0, 1, NULL));
}

void semaphoreRelease(SemaphoreHandle semaphore) {
    // Fails with ERROR_TOO_MANY_POSTS when the count is already 1: nothing changes.
    (void)ReleaseSemaphore(kernelObject(semaphore), 1, NULL);
}

int semaphoreWait(SemaphoreHandle semaphore, uint32_t ms) {
    DWORD result = WaitForSingleObject(kernelObject(semaphore), ms);
    if (result == WAIT_OBJECT_0)
        return WAIT_TAKEN;
    if (result == WAIT_TIMEOUT)
        return WAIT_TIMED_OUT;
    return WAIT_ERROR;
}

// CreateThread does not give the 16-byte stack alignment that GCC's code assumes on x86-32.
__attribute__((force_align_arg_pointer)) static DWORD WINAPI threadEntry(LPVOID argument) {
    unsigned (*body)(void *) = reinterpret_cast<unsigned (*)(void *)>(argument);
    return body(NULL);
}

ThreadHandle threadStart(unsigned (*body)(void *)) {
    HANDLE thread = CreateThread(NULL, 0, threadEntry, reinterpret_cast<void *>(body), 0, NULL);
    return reinterpret_cast<ThreadHandle>(thread);
}

int threadWait(ThreadHandle thread) {
    return WaitForSingleObject(kernelObject(thread), INFINITE) == WAIT_OBJECT_0 ? 0 : -1;
}

void threadRelease(ThreadHandle thread) {
    CloseHandle(kernelObject(thread));
}
