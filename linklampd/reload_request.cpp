// linklampd/reload_request.cpp: "linklampd --reload PID": a reload asked for and waited for.
#include "linklampd/reload_request.h"

#include <errno.h>
#include <grp.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "linklampd/clock.h"
#include "linklampd/service_log.h"

namespace {

// Run as root (by hand, with sudo), becomes the user the process pid runs as, since the service
// answers with a signal, which it may send only to a process of its own user. Reads the real
// ids from /proc/PID/status (a process that gave up root is not dumpable: /proc/PID itself is
// root's then). Returns 0, or -1 after saying why.
int becomeUserOf(pid_t pid) {
    if (geteuid() != 0)
        return 0;
    char path[64], line[256];
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE *f = fopen(path, "r");
    if (f == NULL)
        return 0; // no such process: sigqueue says so
    long uid = -1, gid = -1;
    while (fgets(line, sizeof line, f) != NULL) {
        if (strncmp(line, "Uid:", 4) == 0)
            sscanf(line + 4, "%ld", &uid);
        else if (strncmp(line, "Gid:", 4) == 0)
            sscanf(line + 4, "%ld", &gid);
    }
    fclose(f);
    if (uid <= 0 || gid < 0)
        return 0; // root's own process: nothing to become
    if (setgroups(0, NULL) != 0 || setgid((gid_t)gid) != 0 || setuid((uid_t)uid) != 0) {
        fprintf(stderr, "%scannot become uid %ld of process %d to ask for a reload: %s\n",
                logPrefix(), uid, (int)pid, strerror(errno));
        return -1;
    }
    return 0;
}

} // namespace

int requestReload(pid_t pid) {
    if (pid > 0 && becomeUserOf(pid) != 0)
        return 4;
    // The answer is taken with sigtimedwait, so it must never be delivered as a signal.
    sigset_t answer;
    sigemptyset(&answer);
    sigaddset(&answer, RELOAD_ANSWER);
    if (sigprocmask(SIG_BLOCK, &answer, NULL) != 0) {
        fprintf(stderr, "%scannot wait for the service's answer: %s\n", logPrefix(),
                strerror(errno));
        return 4;
    }
    union sigval ask;
    ask.sival_int = RELOAD_ASK_VALUE;
    int64_t deadline = monotonicMs() + (int64_t)RELOAD_WAIT_SECONDS * 1000;
    int64_t askAt = 0;
    for (;;) {
        int64_t now = monotonicMs();
        if (now >= deadline)
            break;
        // The request, again when no answer came: one sent while another SIGHUP was pending
        // has merged into that one, and the service never learnt of it.
        if (now >= askAt) {
            if (pid <= 0 || sigqueue(pid, SIGHUP, ask) != 0) {
                fprintf(stderr, "%scannot ask process %d for a reload: %s\n", logPrefix(), (int)pid,
                        strerror(pid <= 0 ? ESRCH : errno));
                return 4;
            }
            askAt = now + RELOAD_ASK_AGAIN_MS;
        }
        int64_t waitMs = (askAt < deadline ? askAt : deadline) - now;
        struct timespec left = {(time_t)(waitMs / 1000), (long)(waitMs % 1000) * 1000000L};
        siginfo_t info;
        if (sigtimedwait(&answer, &info, &left) < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            break;
        }
        if (info.si_code != SI_QUEUE || info.si_pid != pid)
            continue; // not the service's answer
        switch (info.si_value.sival_int) {
        case RELOAD_APPLIED:
            printf("%sthe new configuration is in force\n", logPrefix());
            return RELOAD_APPLIED;
        case RELOAD_NEEDS_RESTART:
            fprintf(stderr,
                    "%sthe new configuration is in force but for listen or user, "
                    "which take effect at a restart: restart the service (systemctl "
                    "restart linklampd)\n",
                    logPrefix());
            return RELOAD_NEEDS_RESTART;
        default:
            fprintf(stderr,
                    "%sthe service refused the configuration; the old one stays "
                    "(its log says why)\n",
                    logPrefix());
            return RELOAD_REFUSED;
        }
    }
    fprintf(stderr,
            "%sprocess %d did not answer the reload within %d s (is it linklampd, "
            "running as this user?)\n",
            logPrefix(), (int)pid, (int)RELOAD_WAIT_SECONDS);
    return 4;
}
