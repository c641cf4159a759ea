// linklampd/service.h: the service's one state record, with who writes each field.
#pragma once

#include <netinet/in.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "linklampd/config_file.h"
#include "linklampd/connections.h"
#include "linklampd/options.h"
#include "linklampd/refusal_log.h"
#include "linklampd/request_decision.h"

struct Counters {
    uint64_t received;
    uint64_t answered;
    uint64_t overLimitAnswered;
    uint64_t dials;
    uint64_t hangups;
};

// A port-7 socket of one listen address, and whether it is served: the wildcard always, another
// address while it is this machine's own (bound at the start with IP_FREEBIND either way).
struct ListenSocket {
    int fd;
    struct in_addr address;
    bool served;
};

// The running service; only the main thread touches it. Start-up (startup.cpp) fills it before
// the loop begins and a reload (reload.cpp) replaces the configuration; the loop
// (service_loop.cpp) writes the rest.
struct Service {
    const ConnectionKind *connections; // start-up: simulated or configured, chosen once
    ServiceConfig config;              // start-up, reload
    DecisionState decision; // lists, rate settings, hosts: start-up, reload; views, buckets:
                            // loop
    // start-up; served: the first look at start-up, then the loop on announced changes; closed
    // by the loop when it stops
    std::vector<ListenSocket> sockets;
    RefusalLog refusals; // started by start-up, limits set by a reload, counted by the loop
    Counters counters;   // loop
    int lastLeftOff;     // loop: entries left off the last reply, for one log line
    bool allowRoot;      // start-up
    std::string user;    // start-up: the user to become
    Options options;     // start-up: the command line, applied again over a reloaded file
};

extern Service service;
