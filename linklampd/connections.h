// linklampd/connections.h: the one interface of the service's connections, simulated
// (simulation.cpp) or configured (configured.cpp), chosen once at start-up. Each kind keeps its
// own state record; the loop only calls through the kind it was given. Main thread.
#pragma once

#include <poll.h>
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "linklampd/request_decision.h"

struct ConnectionKind {
    // The first look at every connection, waiting for it (each check within its time limit),
    // so that the first replies are right.
    void (*firstLook)(int64_t nowMs);
    // Starts the dial or hang-up of connection i for requester and logs it; the connection is
    // busy from now until it has ended.
    void (*start)(int i, ConnectionOperation operation, const char *requester, int64_t nowMs);
    // Moves everything on to nowMs without waiting, logging how each dial or hang-up ended.
    void (*advance)(int64_t nowMs);
    // Brings the views (room for MAX_CONNECTIONS) and *count up to date. Returns true when
    // anything in them changed since the last call, so that a reply is built again only then.
    bool (*updateViews)(ConnectionView *views, int *count);
    // The name of connection i as configured, spaces as spaces.
    const char *(*name)(int i);
    // What connection i's state is and how it is known, for its line after the start and each
    // reload, e.g. "down, up while interface tun0 is up and running", into out (size bytes).
    void (*describe)(int i, char *out, size_t size);
    // Appends what the loop wakes on besides its sockets (the output pipes of commands).
    void (*pollSet)(std::vector<struct pollfd> *polls);
};

extern const ConnectionKind SIMULATED_CONNECTIONS;
extern const ConnectionKind CONFIGURED_CONNECTIONS;

// Connection i's name quoted for a log line into out (size bytes). Returns out.
const char *quotedConnectionName(const ConnectionKind *kind, int i, char *out, size_t size);
// Logs one line for each of the count connections: "connection 'ISP': down, up while
// interface tun0 is up and running".
void logConnectionLines(const ConnectionKind *kind, int count);
