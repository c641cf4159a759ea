// app/platform_win32.cpp: threads, the semaphore and the lock on the Win32 kernel objects.
#include "app/platform.h"

#include <stdlib.h>
#include <windows.h>

LockHandle lockCreate(void) {
    CRITICAL_SECTION *section = (CRITICAL_SECTION *)malloc(sizeof *section);
    if (section != NULL)
        InitializeCriticalSection(section);
    return section;
}

void lockAcquire(LockHandle lock) { EnterCriticalSection((CRITICAL_SECTION *)lock); }
void lockRelease(LockHandle lock) { LeaveCriticalSection((CRITICAL_SECTION *)lock); }

SemaphoreHandle semaphoreCreate(void) { return CreateSemaphoreA(NULL, 0, 1, NULL); }

void semaphoreRelease(SemaphoreHandle semaphore) {
    // Fails with ERROR_TOO_MANY_POSTS when the count is already 1: nothing changes.
    (void)ReleaseSemaphore((HANDLE)semaphore, 1, NULL);
}

int semaphoreWait(SemaphoreHandle semaphore, uint32_t ms) {
    DWORD result = WaitForSingleObject((HANDLE)semaphore, ms);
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
    return CreateThread(NULL, 0, threadEntry, reinterpret_cast<void *>(body), 0, NULL);
}

int threadWait(ThreadHandle thread) {
    return WaitForSingleObject((HANDLE)thread, INFINITE) == WAIT_OBJECT_0 ? 0 : -1;
}

void threadRelease(ThreadHandle thread) { CloseHandle((HANDLE)thread); }
