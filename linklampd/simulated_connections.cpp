// linklampd/simulated_connections.cpp: the simulated connections of --simulate.
#include "linklampd/simulated_connections.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include "linklampd/clock.h"
#include "linklampd/connections.h"

// Keeps simulated connections as table entries whose dials and hang-ups end by the clock alone,
// and offers them to the service through a table of functions. A start stores an end time in the
// entry, a later advance settles what is due, and the view update copies the resulting states out
// and tells whether they differ. The sim functions work on whatever record they are given; the
// simulated ones bind them to this shared record and do the logging. The record must be
// initialised before connections are added.
Simulation simulation;

// Users of the header see no array size, so SIM_DEFAULT_COUNT must change together with this list.
const char *const SIM_DEFAULT_NAMES[] = {"ISP", "Office DSL", "Backup Modem"};

void simInit(Simulation *sim, int64_t dialMs, int64_t hangupMs) {
    memset(sim, 0, sizeof *sim);
    sim->dialMs = dialMs;
    sim->hangupMs = hangupMs;
}

int simAdd(Simulation *sim, const char *name) {
    // A name that just fills the array is refused too, as its terminator would not fit; the copies
    // below therefore never cut a name.
    if (sim->count >= MAX_CONNECTIONS || strlen(name) >= sizeof sim->connections[0].name)
        return -1;
    SimConnection *c = &sim->connections[sim->count++];
    memset(c, 0, sizeof *c);
    snprintf(c->name, sizeof c->name, "%s", name);
    snprintf(c->wireName, sizeof c->wireName, "%s", name);
    spacesToNbsp(c->wireName);
    sim->namesChanged = true;
    return 0;
}

void simStart(Simulation *sim, int connection, ConnectionOperation operation, const char *requester,
              int64_t nowMs) {
    SimConnection *c = &sim->connections[connection];
    c->running = true;
    c->operation = operation;
    c->operationEndMs = nowMs + (operation == OPERATION_DIAL ? sim->dialMs : sim->hangupMs);
    snprintf(c->requester, sizeof c->requester, "%s", requester);
}

int simAdvance(Simulation *sim, int64_t nowMs, int64_t wallMs, SimEvent *events, int maxEvents) {
    int n = 0;
    for (int i = 0; i < sim->count; i++) {
        SimConnection *c = &sim->connections[i];
        if (!c->running || nowMs < c->operationEndMs)
            continue;
        bool succeeded = true, wasUp = c->up;
        if (c->operation == OPERATION_DIAL) {
            succeeded = !c->failDial;
            c->up = succeeded;
        } else {
            c->up = false;
        }
        if (c->up != wasUp) {
            c->changedMs = nowMs;
            c->changedWallMs = wallMs;
            c->cause = c->operation == OPERATION_DIAL ? CAUSE_DIAL : CAUSE_HANGUP;
            memcpy(c->changeBy, c->requester, sizeof c->changeBy);
            c->rxBytes = c->txBytes = 0;
        }
        if (n < maxEvents) {
            events[n].connection = i;
            events[n].operation = c->operation;
            events[n].succeeded = succeeded;
            n++;
        }
        c->running = false;
    }
    for (int i = 0; i < sim->count; i++) {
        SimConnection *c = &sim->connections[i];
        if (!c->up || nowMs < c->changedMs)
            continue;
        uint64_t upMs = (uint64_t)(nowMs - c->changedMs);
        c->rxBytes = upMs * SIM_RX_PER_SECOND / 1000;
        c->txBytes = upMs * SIM_TX_PER_SECOND / 1000;
    }
    return n;
}

bool simUpdateViews(Simulation *sim, ConnectionView *views, int *count) {
    bool changed = sim->namesChanged || *count != sim->count;
    for (int i = 0; i < sim->count; i++) {
        const SimConnection *c = &sim->connections[i];
        ConnectionView *v = &views[i];
        if (sim->namesChanged) {
            snprintf(v->wireName, sizeof v->wireName, "%s", c->wireName);
            v->wireLength = strlen(c->wireName);
        }
        changed = changed || v->up != c->up || v->busy != c->running;
        v->up = c->up;
        v->busy = c->running;
        v->changedMs = c->changedMs;
        v->changedWallMs = c->changedWallMs;
        v->cause = c->cause;
        memcpy(v->changeBy, c->changeBy, sizeof v->changeBy);
        v->hasTraffic = true;
        v->address = c->up ? htonl(SIM_ADDRESS_BASE + (uint32_t)i) : 0;
        v->rxBytes = c->rxBytes;
        v->txBytes = c->txBytes;
    }
    *count = sim->count;
    sim->namesChanged = false;
    return changed;
}

namespace {

// SIMULATED_CONNECTIONS over the record simulation.

void simulatedFirstLook(int64_t nowMs) {
    int64_t wall = wallClockMs();
    for (int i = 0; i < simulation.count; i++) {
        simulation.connections[i].changedMs = nowMs;
        simulation.connections[i].changedWallMs = wall;
        simulation.connections[i].cause = CAUSE_START;
    }
}

void simulatedStart(int i, ConnectionOperation action, const char *requester, int64_t nowMs) {
    char name[LOG_QUOTED_SIZE];
    logLine("%s of %s requested by %s: started (simulated)", operationName(action),
            quotedConnectionName(&SIMULATED_CONNECTIONS, i, name, sizeof name), requester);
    simStart(&simulation, i, action, requester, nowMs);
}

void simulatedAdvance(int64_t nowMs) {
    SimEvent events[MAX_CONNECTIONS];
    int n = simAdvance(&simulation, nowMs, wallClockMs(), events, MAX_CONNECTIONS);
    for (int k = 0; k < n; k++) {
        char name[LOG_QUOTED_SIZE];
        const SimConnection &c = simulation.connections[events[k].connection];
        logLine(
            "%s of %s (requested by %s) %s (simulated)", operationName(events[k].operation),
            quotedConnectionName(&SIMULATED_CONNECTIONS, events[k].connection, name, sizeof name),
            c.requester,
            !events[k].succeeded ? "failed"
            : c.up               ? "succeeded; it is up"
                                 : "succeeded; it is down");
    }
}

bool simulatedUpdateViews(ConnectionView *views, int *count) {
    return simUpdateViews(&simulation, views, count);
}

const char *simulatedName(int i) {
    return simulation.connections[i].name;
}

void simulatedDescribe(int i, char *out, size_t size) {
    snprintf(out, size, "%s, simulated (--simulate)", simulation.connections[i].up ? "up" : "down");
}

// Simulated operations have no descriptor to wait on; their end is noticed when the loop's tick
// calls advance.
void simulatedPollSet(std::vector<struct pollfd> *) {}

} // namespace

const ConnectionKind SIMULATED_CONNECTIONS = {
    simulatedFirstLook, simulatedStart,    simulatedAdvance, simulatedUpdateViews,
    simulatedName,      simulatedDescribe, simulatedPollSet};
