// linklampd/reload_request.h: "linklampd --reload PID", the unit's ExecReload: asks the running
// service for a reload and waits for its outcome, and the service's side of that exchange.
// A request is SIGHUP sent with sigqueue and RELOAD_ASK_VALUE; the answer is RELOAD_ANSWER
// (sigqueue, the outcome as its value) to the asking process. A plain SIGHUP gets no answer.
// A SIGHUP sent while another is still pending merges into it, sender and value and all, so a
// request is sent again every RELOAD_ASK_AGAIN_MS until the answer comes.
#pragma once

#include <signal.h>
#include <sys/types.h>

enum ReloadOutcome {
    RELOAD_APPLIED = 0,      // the new file is in force
    RELOAD_REFUSED = 1,      // the file was refused; the old configuration stays
    RELOAD_NEEDS_RESTART = 3 // applied, but listen or user change only at a restart
};

enum {
    RELOAD_ASK_VALUE = 0x4c4c5244, // the value of a SIGHUP that wants an answer
    RELOAD_WAIT_SECONDS = 30,      // how long --reload waits for the answer
    RELOAD_ASK_AGAIN_MS = 500,     // the request again after this long without an answer
    RELOAD_ASKERS = 16             // askers remembered between two turns of the loop
};

// The signal the answer comes with.
#define RELOAD_ANSWER (SIGRTMIN + 1)

// --reload PID: sends the request and waits for the answer, sending it again while none comes;
// prints the outcome. Run as root, it first becomes the user PID runs as (the answer is a
// signal from that user). Returns the exit code: the outcome, or 4 when the service could not
// be asked or did not answer in time.
int requestReload(pid_t pid);
