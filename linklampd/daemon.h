// linklampd/daemon.h: the service's one state record and its loop, which receives requests,
// decides on them, carries out dials and hang-ups, answers, and looks after timers and signals.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "linklampd/config.h"
#include "linklampd/configured.h"
#include "linklampd/options.h"
#include "linklampd/refusal_log.h"
#include "linklampd/request_decision.h"
#include "linklampd/simulation.h"

enum Backend { BACKEND_SIMULATED = 0, BACKEND_CONFIGURED = 1 };

struct Counters {
    uint64_t received;
    uint64_t answered;
    uint64_t overLimitAnswered;
    uint64_t dials;
    uint64_t hangups;
};

// The running service; only the main thread touches it. Start-up (startup.cpp) fills it before
// the loop begins and a reload replaces the configuration; the loop (daemon.cpp) writes the rest.
struct GatewayState {
    Backend backend;          // start-up
    ServiceConfig config;     // start-up, reload
    DecisionState state;      // lists, rate settings, hosts: start-up, reload; views, buckets:
                              // loop
    Simulation sim;           // BACKEND_SIMULATED: start-up, then the loop
    Configured configured;    // BACKEND_CONFIGURED: start-up, reload, the loop
    std::vector<int> sockets; // start-up; closed by the loop when it stops
    RefusalLog refusals;      // started by start-up, limits set by a reload, counted by the loop
    Counters counters;        // loop
    int lastLeftOff;          // loop: entries left off the last reply, for one log line
    bool allowRoot;           // start-up
    std::string user;         // start-up: the user to become
    Options options;          // start-up: the command line, applied again over a reloaded file
};

extern GatewayState gateway;

// Stop on SIGTERM and SIGINT, log the counters on SIGUSR1, reload on SIGHUP, ignore SIGPIPE.
// Main thread.
void installSignals(void);

// Connection i's configured (or simulated) name quoted for a log line into out.
const char *quotedName(int i, char *out, size_t size);

// Brings the views of the service state up to date for a decision or a reply.
void refreshViews(int64_t nowMs);

// Logs "ready" and serves the open sockets until a stop signal (nowMs: the time the start
// began), then logs the counters and closes the sockets. Returns the exit code.
int serveLoop(int64_t nowMs);
