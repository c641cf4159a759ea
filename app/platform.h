// app/platform.h: threads, the wake semaphore, the state lock and the poller's interval wait.
// One implementation per platform (platform_win32.cpp, platform_posix.cpp), chosen by the build;
// the interval wait lives in files of its own so that tests can link a fast one, and so does the
// Windows wait that keeps handling window messages.
#pragma once

#include <stdint.h>

// Each handle points to a record that only its platform file defines: three distinct types, so
// that a lock passed where a semaphore is wanted (or any other mix) does not compile.
struct PlatformThread;
struct PlatformSemaphore;
struct PlatformLock;
typedef PlatformThread *ThreadHandle;       // null when there is none
typedef PlatformSemaphore *SemaphoreHandle; // counting semaphore, count 0 or 1
typedef PlatformLock *LockHandle;           // mutual-exclusion lock

// Results of semaphoreWait and intervalWait (and threadWaitAnswering: WAIT_TAKEN once the thread
// ended, WAIT_GAVE_UP).
enum { WAIT_TAKEN = 0, WAIT_TIMED_OUT = 1, WAIT_GAVE_UP = 2, WAIT_ERROR = -1 };

// Creates a lock; null on failure. Locks are never destroyed.
LockHandle lockCreate(void);
void lockAcquire(LockHandle lock);
void lockRelease(LockHandle lock);

// Creates an unnamed semaphore with initial count 0 and maximum count 1; null on failure.
SemaphoreHandle semaphoreCreate(void);
// Raises the count by one; a release while the count is already 1 changes nothing.
void semaphoreRelease(SemaphoreHandle semaphore);
// Waits at most ms milliseconds to take the semaphore: WAIT_TAKEN, WAIT_TIMED_OUT or WAIT_ERROR.
int semaphoreWait(SemaphoreHandle semaphore, uint32_t ms);

// The poller's wait between cycles: semaphoreWait in the program. The test build links a version
// that takes the semaphore when it was released and otherwise times out at once, recording ms.
int intervalWait(SemaphoreHandle semaphore, uint32_t ms);

// Starts body(nothing) on a new thread with the default stack size; null on failure.
// The entry keeps the stack aligned for the compiler's code on 32-bit Windows.
ThreadHandle threadStart(unsigned (*body)(void *));
// Waits without time limit for the thread to end; 0, or -1 when the wait failed.
int threadWait(ThreadHandle thread);
// Waits without time limit for the thread to end, while the calling thread keeps answering: on
// Windows it goes on handling its window messages (the status window's, the tray's), so that a
// window thread that waits for the poller never stops responding. Gives up as soon as *giveUp
// is found set, checked before the wait and after each message handled. Returns WAIT_TAKEN once
// the thread ended, WAIT_GAVE_UP, or WAIT_ERROR. On Windows in a file of its own
// (app/thread_wait_win32.cpp, linked by linklamp.exe only), since it needs the window system.
int threadWaitAnswering(ThreadHandle thread, const bool *giveUp);
// Releases the handle (the thread goes on if it still runs). Call exactly once per handle.
void threadRelease(ThreadHandle thread);
