/* bench/fsync_hold.c: a library the history writer's tests and benchmark preload into
 * linklampd, which holds or slows its fsync and fdatasync calls, as a slow disk does.
 *   LINKLAMP_FSYNC_HOLD=DIR     while DIR/hold exists, a call creates DIR/held and waits until
 *                               DIR/hold is gone (at most 120 s), then syncs.
 *   LINKLAMP_FSYNC_DELAY_MS=N   each call sleeps N ms (at most 60 000) before it syncs.
 * Without either, the calls go straight through. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

typedef int (*SyncCall)(int);

static SyncCall realFsync, realFdatasync;

/* The C library's calls, looked up once at load time, before any thread of the program. */
__attribute__((constructor)) static void findRealCalls(void) {
    realFsync = (SyncCall)dlsym(RTLD_NEXT, "fsync");
    realFdatasync = (SyncCall)dlsym(RTLD_NEXT, "fdatasync");
}

/* Sleeps ms milliseconds, whatever signals come. */
static void pauseMs(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {
    }
}

/* The delay, then the hold, as the environment asks. */
static void holdOrDelay(void) {
    const char *delay = getenv("LINKLAMP_FSYNC_DELAY_MS");
    if (delay != NULL) {
        long ms = atol(delay);
        pauseMs(ms < 0 ? 0 : ms > 60000 ? 60000 : ms);
    }
    const char *dir = getenv("LINKLAMP_FSYNC_HOLD");
    if (dir == NULL)
        return;
    char hold[4096], held[4096];
    snprintf(hold, sizeof hold, "%s/hold", dir);
    snprintf(held, sizeof held, "%s/held", dir);
    if (access(hold, F_OK) != 0)
        return;
    int fd = open(held, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        close(fd);
    for (long waited = 0; waited < 120000 && access(hold, F_OK) == 0; waited += 10)
        pauseMs(10);
}

int fsync(int fd) {
    holdOrDelay();
    return realFsync(fd);
}

int fdatasync(int fd) {
    holdOrDelay();
    return realFdatasync(fd);
}
