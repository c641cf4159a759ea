// app/platform_posix.cpp: threads, the count-0-or-1 semaphore and the lock on POSIX threads.
#include "app/platform.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <time.h>

// Builds each handle as a heap record around pthread objects. The semaphore is a mutex, a
// condition variable and a count kept at 0 or 1, so several releases before a wait merge into one.
// A thread record's body doubles as its state: set until threadWait joins the thread, then null,
// which tells threadRelease whether to detach or free. A wait must therefore come before the
// release.
struct PlatformSemaphore {
    pthread_mutex_t mutex;
    pthread_cond_t changed;
    int count;
};

struct PlatformThread {
    pthread_t thread;
    unsigned (*body)(void *);
};

struct PlatformLock {
    pthread_mutex_t mutex;
};

LockHandle lockCreate(void) {
    PlatformLock *lock = (PlatformLock *)malloc(sizeof *lock);
    if (lock != NULL && pthread_mutex_init(&lock->mutex, NULL) != 0) {
        free(lock);
        lock = NULL;
    }
    return lock;
}

void lockAcquire(LockHandle lock) {
    pthread_mutex_lock(&lock->mutex);
}
void lockRelease(LockHandle lock) {
    pthread_mutex_unlock(&lock->mutex);
}

SemaphoreHandle semaphoreCreate(void) {
    PlatformSemaphore *s = (PlatformSemaphore *)calloc(1, sizeof *s);
    if (s == NULL)
        return NULL;
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    // Must be the clock semaphoreWait reads for its deadline; being monotonic, it keeps wall-clock
    // changes from stretching or cutting a wait.
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    if (pthread_mutex_init(&s->mutex, NULL) != 0 || pthread_cond_init(&s->changed, &attributes)) {
        free(s);
        s = NULL;
    }
    pthread_condattr_destroy(&attributes);
    return s;
}

void semaphoreRelease(SemaphoreHandle semaphore) {
    PlatformSemaphore *s = semaphore;
    pthread_mutex_lock(&s->mutex);
    if (s->count < 1) {
        s->count = 1;
        pthread_cond_signal(&s->changed);
    }
    pthread_mutex_unlock(&s->mutex);
}

int semaphoreWait(SemaphoreHandle semaphore, uint32_t ms) {
    PlatformSemaphore *s = semaphore;
    if (s == NULL)
        return WAIT_ERROR;
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += (long)(ms % 1000) * 1000000L;
    // Nanoseconds must stay below one second or the timed wait rejects the deadline. At 10.7 s, a
    // 1500 ms wait first gives 11 s plus 1.2 billion ns, carried to 12.2 s.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&s->mutex);
    int result = 0;
    // A wake-up may be spurious, so the count is tested again; the deadline is absolute, so
    // waiting again adds no time.
    while (s->count == 0 && result != ETIMEDOUT)
        result = pthread_cond_timedwait(&s->changed, &s->mutex, &deadline);
    int outcome = WAIT_TIMED_OUT;
    // Decided by the count, not by result: a release that arrives just as the deadline passes is
    // still taken.
    if (s->count > 0) {
        s->count = 0;
        outcome = WAIT_TAKEN;
    }
    pthread_mutex_unlock(&s->mutex);
    return outcome;
}

static void *threadEntry(void *argument) {
    PlatformThread *t = (PlatformThread *)argument;
    t->body(NULL);
    return NULL;
}

ThreadHandle threadStart(unsigned (*body)(void *)) {
    PlatformThread *t = (PlatformThread *)calloc(1, sizeof *t);
    if (t == NULL)
        return NULL;
    // Set before pthread_create, because the new thread may read it at once.
    t->body = body;
    if (pthread_create(&t->thread, NULL, threadEntry, t) != 0) {
        free(t);
        return NULL;
    }
    return t;
}

int threadWait(ThreadHandle thread) {
    PlatformThread *t = thread;
    // A thread already joined has a null body, so a second wait returns -1 instead of joining
    // twice.
    if (t == NULL || t->body == NULL)
        return -1;
    if (pthread_join(t->thread, NULL) != 0)
        return -1;
    t->body = NULL; // joined: nothing left to detach
    return 0;
}

int threadWaitAnswering(ThreadHandle thread, const bool *giveUp) {
    // No window messages here: the wait is threadWait's, after the one look at giveUp.
    if (*giveUp)
        return WAIT_GAVE_UP;
    return threadWait(thread) == 0 ? WAIT_TAKEN : WAIT_ERROR;
}

void threadRelease(ThreadHandle thread) {
    PlatformThread *t = thread;
    if (t == NULL)
        return;
    if (t->body != NULL)
        pthread_detach(t->thread); // the thread ends on its own; its record stays with it
    else
        free(t);
}
