// app/platform_posix.cpp: threads, the count-0-or-1 semaphore and the lock on POSIX threads.
#include "app/platform.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <time.h>

struct PosixSemaphore {
    pthread_mutex_t mutex;
    pthread_cond_t changed;
    int count;
};

struct PosixThread {
    pthread_t thread;
    unsigned (*body)(void *);
};

LockHandle lockCreate(void) {
    pthread_mutex_t *mutex = (pthread_mutex_t *)malloc(sizeof *mutex);
    if (mutex != NULL && pthread_mutex_init(mutex, NULL) != 0) {
        free(mutex);
        mutex = NULL;
    }
    return mutex;
}

void lockAcquire(LockHandle lock) { pthread_mutex_lock((pthread_mutex_t *)lock); }
void lockRelease(LockHandle lock) { pthread_mutex_unlock((pthread_mutex_t *)lock); }

SemaphoreHandle semaphoreCreate(void) {
    PosixSemaphore *s = (PosixSemaphore *)calloc(1, sizeof *s);
    if (s == NULL)
        return NULL;
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    if (pthread_mutex_init(&s->mutex, NULL) != 0 || pthread_cond_init(&s->changed, &attributes)) {
        free(s);
        s = NULL;
    }
    pthread_condattr_destroy(&attributes);
    return s;
}

void semaphoreRelease(SemaphoreHandle semaphore) {
    PosixSemaphore *s = (PosixSemaphore *)semaphore;
    pthread_mutex_lock(&s->mutex);
    if (s->count < 1) {
        s->count = 1;
        pthread_cond_signal(&s->changed);
    }
    pthread_mutex_unlock(&s->mutex);
}

int semaphoreWait(SemaphoreHandle semaphore, uint32_t ms) {
    PosixSemaphore *s = (PosixSemaphore *)semaphore;
    if (s == NULL)
        return WAIT_ERROR;
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += (long)(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&s->mutex);
    int result = 0;
    while (s->count == 0 && result != ETIMEDOUT)
        result = pthread_cond_timedwait(&s->changed, &s->mutex, &deadline);
    int outcome = WAIT_TIMED_OUT;
    if (s->count > 0) {
        s->count = 0;
        outcome = WAIT_TAKEN;
    }
    pthread_mutex_unlock(&s->mutex);
    return outcome;
}

static void *threadEntry(void *argument) {
    PosixThread *t = (PosixThread *)argument;
    t->body(NULL);
    return NULL;
}

ThreadHandle threadStart(unsigned (*body)(void *)) {
    PosixThread *t = (PosixThread *)calloc(1, sizeof *t);
    if (t == NULL)
        return NULL;
    t->body = body;
    if (pthread_create(&t->thread, NULL, threadEntry, t) != 0) {
        free(t);
        return NULL;
    }
    return t;
}

int threadWait(ThreadHandle thread) {
    PosixThread *t = (PosixThread *)thread;
    if (t == NULL || t->body == NULL)
        return -1;
    if (pthread_join(t->thread, NULL) != 0)
        return -1;
    t->body = NULL; // joined: nothing left to detach
    return 0;
}

void threadRelease(ThreadHandle thread) {
    PosixThread *t = (PosixThread *)thread;
    if (t == NULL)
        return;
    if (t->body != NULL)
        pthread_detach(t->thread); // the thread ends on its own; its record stays with it
    else
        free(t);
}
