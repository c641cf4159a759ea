// linklampd/configured.h: the configured connections at run time: their state read without
// waiting, their dial and hang-up commands with time limits and settling, and the commands of
// connections that a reload removed. Main thread.
#pragma once

#include <poll.h>
#include <stdint.h>
#include <sys/types.h>

#include <vector>

#include "linklampd/command_output.h"
#include "linklampd/config.h"
#include "linklampd/daemon_log.h"
#include "linklampd/request_decision.h"

// A configured connection at run time.
struct LiveConnection {
    bool up;
    bool checked;            // up holds a result
    int64_t resultStartedMs; // when the look that gave up began
    pid_t checkPid;          // a running check command, else -1
    int64_t checkStartedMs;
    int64_t checkDeadlineMs;
    int lastCheckProblem; // CommandResult of the last check that failed to run, for one log
    int lastCheckError;   // with RUN_NOT_STARTED: the error number it was logged with
    CommandOutput checkOutput;
    CommandOutput commandOutput; // of the dial or hang-up
    bool running;                // a dial or hang-up is under way (its command or settling)
    NamedRequest operation;      // which, while running
    pid_t pid;                   // its command while it runs, else -1
    int64_t deadlineMs;
    bool stopping; // SIGTERM sent after the time limit
    bool killed;   // SIGKILL sent
    bool timedOut;
    bool settling; // the command succeeded; waiting for the state to agree
    int64_t commandEndedMs;
    int64_t settleEndMs;
    char requester[ADDRESS_TEXT_SIZE];
};

// The command of a connection that a reload removed, stopped as at its time limit.
struct Orphan {
    pid_t pid;
    int64_t killAtMs; // SIGKILL then, if it has not ended
    bool killed;
    CommandOutput output;
};

// Every procedure below takes the configured connections (ServiceConfig::connections) that
// live follows one to one, in the same order.
struct Configured {
    std::vector<LiveConnection> live;
    std::vector<pid_t> unreaped; // killed check commands not yet reaped
    std::vector<Orphan> orphans; // commands of removed connections, until they have ended
};

// Gives each of count connections a fresh run-time record: idle, not looked at yet.
void configuredInit(Configured *run, size_t count);

// The first look at every connection, waiting for it (each check within its time limit), so
// that the first replies are right.
void configuredFirstLook(Configured *run, const std::vector<ConnectionConfig> &connections,
                         int64_t nowMs);

// Starts the dial or hang-up command of connection i for requester; logs either way. The
// connection is busy from now until the command and its settling end.
void configuredStart(Configured *run, const std::vector<ConnectionConfig> &connections, int i,
                     NamedRequest action, const char *requester, int64_t nowMs);

// Moves everything on to nowMs without waiting: reads the commands' output, keeps each
// connection's state current, watches the running commands (their end, their time limit, the
// settling after them) and the orphans, and logs how each dial or hang-up ended.
void configuredAdvance(Configured *run, const std::vector<ConnectionConfig> &connections,
                       int64_t nowMs);

// Writes one view per connection (names from the configuration, state from the run-time
// records) into views (room for MAX_CONNECTIONS). Returns their number.
int configuredSetViews(const Configured *run, const std::vector<ConnectionConfig> &connections,
                       ConnectionView *views);

// Copies the connections' state into their views (names already set).
void configuredFillViews(const Configured *run, ConnectionView *views);

// For a reload from old to next: connections are matched by name and keep their run-time
// state (a running command goes on under the new settings of its connection; a new way of
// telling the state is looked at by the next advance); removed ones have their dial or hang-up
// stopped as at its time limit and their check at once; added ones start fresh. Sets *added
// and *removed.
void configuredSwitch(Configured *run, const std::vector<ConnectionConfig> &old,
                      const std::vector<ConnectionConfig> &next, int64_t nowMs, int *added,
                      int *removed);

// Appends the output pipes of the running commands to polls, for the loop to wake on.
void configuredPollSet(const Configured *run, std::vector<struct pollfd> *polls);
