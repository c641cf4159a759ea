// linklampd/reload_request.cpp: "linklampd --reload PID": a reload asked for and waited for.
#include "linklampd/reload_request.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

int requestReload(pid_t pid) {
    // The answer is taken with sigtimedwait, so it must never be delivered as a signal.
    sigset_t answer;
    sigemptyset(&answer);
    sigaddset(&answer, RELOAD_ANSWER);
    sigprocmask(SIG_BLOCK, &answer, NULL);
    union sigval ask;
    ask.sival_int = RELOAD_ASK_VALUE;
    if (pid <= 0 || sigqueue(pid, SIGHUP, ask) != 0) {
        fprintf(stderr, "linklampd: cannot ask process %d for a reload: %s\n", (int)pid,
                strerror(pid <= 0 ? ESRCH : errno));
        return 4;
    }
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += RELOAD_WAIT_SECONDS;
    for (;;) {
        struct timespec now, left;
        clock_gettime(CLOCK_MONOTONIC, &now);
        left.tv_sec = deadline.tv_sec - now.tv_sec;
        left.tv_nsec = deadline.tv_nsec - now.tv_nsec;
        if (left.tv_nsec < 0) {
            left.tv_sec--;
            left.tv_nsec += 1000000000L;
        }
        if (left.tv_sec < 0)
            break;
        siginfo_t info;
        if (sigtimedwait(&answer, &info, &left) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (info.si_code != SI_QUEUE || info.si_pid != pid)
            continue; // not the service's answer
        switch (info.si_value.sival_int) {
        case RELOAD_APPLIED:
            printf("linklampd: the new configuration is in force\n");
            return RELOAD_APPLIED;
        case RELOAD_NEEDS_RESTART:
            fprintf(stderr, "linklampd: the new configuration is in force but for listen or user, "
                            "which take effect at a restart: restart the service (systemctl "
                            "restart linklampd)\n");
            return RELOAD_NEEDS_RESTART;
        default:
            fprintf(stderr, "linklampd: the service refused the configuration; the old one stays "
                            "(its log says why)\n");
            return RELOAD_REFUSED;
        }
    }
    fprintf(stderr,
            "linklampd: process %d did not answer the reload within %d s (is it linklampd, "
            "running as this user?)\n",
            (int)pid, (int)RELOAD_WAIT_SECONDS);
    return 4;
}
