// linklampd/configured_connections.h: the configured connections at run time: their state read
// without waiting, their dial and hang-up commands with time limits and settling, and the commands
// of connections that a reload removed. Main thread.
#pragma once

#include <poll.h>
#include <stdint.h>
#include <sys/types.h>

#include <vector>

#include "linklampd/command_output.h"
#include "linklampd/connection_details.h"
#include "linklampd/connections.h"
#include "linklampd/config_file.h"
#include "linklampd/service_log.h"
#include "linklampd/request_decision.h"

// A configured connection at run time.
struct LiveConnection {
    bool up;
    bool checked; // up holds a result
    bool seen;    // a look has given a state, seenUp, logged when it changes
    bool seenUp;
    int64_t changedMs;       // when seenUp was last seen to change, or first seen
    int64_t resultStartedMs; // when the look that gave up began
    pid_t checkPid;          // a running check command, else -1
    int64_t checkStartedMs;
    int64_t checkDeadlineMs;
    int lastCheckProblem; // CommandResult of the last check that failed to run, for one log
    int lastCheckError;   // with RUN_NOT_STARTED: the error number it was logged with
    CommandOutput checkOutput;
    CommandOutput commandOutput;   // of the dial or hang-up
    bool running;                  // a dial or hang-up is under way (its command or settling)
    ConnectionOperation operation; // which, while running
    pid_t pid;                     // its command while it runs, else -1
    int64_t deadlineMs;
    bool stopping; // SIGTERM sent after the time limit
    bool killed;   // SIGKILL sent
    bool timedOut;
    bool settling; // the command succeeded; waiting for the state to agree
    int64_t commandEndedMs;
    int64_t settleEndMs;
    char requester[ADDRESS_TEXT_SIZE];
    ChangeCause operationCause; // what the running dial or hang-up is, for the change it makes
    // The details of the last change and the traffic since it came up (an interface only).
    int64_t changedWallMs;
    ChangeCause cause;
    char changeBy[ADDRESS_TEXT_SIZE];
    bool fromReload; // added or told another way by a reload: its next change is the reload's
    TrafficCount traffic;
    uint32_t address;  // of its interface while up, else 0
    int64_t sampledMs; // when the counters were last read
    SessionWatch watch;
};

// The command of a connection that a reload removed, stopped as at its time limit.
struct Orphan {
    pid_t pid;
    int64_t killAtMs; // SIGKILL then, if it has not ended
    bool killed;
    CommandOutput output;
};

// One configured connection: its configuration and its run-time state, in one record.
struct Connection {
    ConnectionConfig config;
    LiveConnection live;
};

// The configured connections, which CONFIGURED_CONNECTIONS (connections.h) works on, with the
// check commands killed but not yet reaped and the commands of connections a reload removed.
struct Configured {
    std::vector<Connection> connections;
    std::vector<pid_t> unreaped; // killed check commands not yet reaped
    std::vector<Orphan> orphans; // commands of removed connections, until they have ended
    bool namesChanged;           // the views' names are to be written again
};

// Makes the connections of the configuration the ones served: idle, not looked at yet.
void configuredSetUp(const std::vector<ConnectionConfig> &connections);

// For a reload to next: connections are matched by name and keep their run-time state (a
// running command goes on under the new settings of its connection; a new way of telling the
// state is looked at by the next advance); removed ones have their dial or hang-up stopped as at
// its time limit and their check at once; added ones start fresh. Sets *added and *removed.
void configuredSwitch(const std::vector<ConnectionConfig> &next, int64_t nowMs, int *added,
                      int *removed);
