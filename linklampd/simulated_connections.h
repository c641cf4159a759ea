// linklampd/simulated_connections.h: simulated outside connections for --simulate: dials and
// hang-ups that take a set time, and dials that can be told to fail. Nothing outside the process
// changes.
#pragma once

#include <stdint.h>

#include "linklampd/service_log.h"
#include "linklampd/request_decision.h"

struct SimConnection {
    char name[WIRE_NAME_SIZE];     // as given, spaces as spaces
    char wireName[WIRE_NAME_SIZE]; // as it travels, spaces as 0xA0
    bool up;
    int64_t changedMs;             // when up last changed, or the service started
    bool failDial;                 // dials of this connection end without it coming up
    bool running;                  // a dial or hang-up is under way
    ConnectionOperation operation; // which, while running
    int64_t operationEndMs;
    char requester[ADDRESS_TEXT_SIZE];
    // The details: the last change's wall time and cause, and the traffic since it came up.
    int64_t changedWallMs;
    ChangeCause cause;
    char changeBy[ADDRESS_TEXT_SIZE];
    uint64_t rxBytes, txBytes;
};

// The traffic of a simulated connection while it is up, in bytes a second, and its address
// while up: SIM_ADDRESS_BASE (198.51.100.10, a documentation address) plus its index.
enum { SIM_RX_PER_SECOND = 4000, SIM_TX_PER_SECOND = 1000 };
#define SIM_ADDRESS_BASE 0xC633640Au

struct Simulation {
    int count;
    SimConnection connections[MAX_CONNECTIONS];
    int64_t dialMs;
    int64_t hangupMs;
    bool namesChanged; // a connection was added since the views were last brought up to date
};

// The simulated connections SIMULATED_CONNECTIONS (connections.h) works on: filled by start-up.
extern Simulation simulation;

// A finished simulated operation, for the log.
struct SimEvent {
    int connection;
    ConnectionOperation operation;
    bool succeeded;
};

// The connections offered when none are named: an ISP, one with a space in its name, a modem.
extern const char *const SIM_DEFAULT_NAMES[];
enum { SIM_DEFAULT_COUNT = 3 };

// Empties the simulation and sets the durations of a dial and a hang-up.
void simInit(Simulation *sim, int64_t dialMs, int64_t hangupMs);

// Adds an idle connection; -1 when the table is full or the name too long.
int simAdd(Simulation *sim, const char *name);

// Starts a dial (OPERATION_DIAL) or hang-up (OPERATION_HANGUP) of connection at nowMs; it ends
// operationEndMs later.
void simStart(Simulation *sim, int connection, ConnectionOperation operation, const char *requester,
              int64_t nowMs);

// Ends the operations whose time is over at nowMs, writing up to maxEvents of them into events,
// and counts the traffic of those up (wallMs: the wall clock at nowMs, for the changes). Returns
// the number written.
int simAdvance(Simulation *sim, int64_t nowMs, int64_t wallMs, SimEvent *events, int maxEvents);

// Brings views (room for MAX_CONNECTIONS) and *count up to date with the connections. Returns
// true when anything in them changed.
bool simUpdateViews(Simulation *sim, ConnectionView *views, int *count);
