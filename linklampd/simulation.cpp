// linklampd/simulation.cpp: the simulated connections of --simulate.
#include "linklampd/simulation.h"

#include <stdio.h>
#include <string.h>

// Runs simulated dials and hang-ups on a caller's record, without logging or keeping state of its
// own. simInit comes first because it wipes the record, then simAdd fills it; simStart sets an end
// time, and simAdvance applies the result once that time is reached. simFillViews then copies the
// states out.
const char *const SIM_DEFAULT_NAMES[] = {"ISP", "Office DSL", "Backup Modem"};

void simInit(Simulation *sim, int64_t dialMs, int64_t hangupMs) {
    memset(sim, 0, sizeof *sim);
    sim->dialMs = dialMs;
    sim->hangupMs = hangupMs;
}

int simAdd(Simulation *sim, const char *name) {
    if (sim->count >= MAX_CONNECTIONS || strlen(name) >= sizeof sim->connections[0].name)
        return -1;
    SimConnection *c = &sim->connections[sim->count++];
    memset(c, 0, sizeof *c);
    snprintf(c->name, sizeof c->name, "%s", name);
    return 0;
}

// The index is not checked: it must be that of an added connection.
void simStart(Simulation *sim, int connection, NamedRequest operation, const char *requester,
              int64_t nowMs) {
    SimConnection *c = &sim->connections[connection];
    c->running = true;
    c->operation = operation;
    c->operationEndMs = nowMs + (operation == NAMED_DIAL ? sim->dialMs : sim->hangupMs);
    snprintf(c->requester, sizeof c->requester, "%s", requester);
}

int simAdvance(Simulation *sim, int64_t nowMs, SimEvent *events, int maxEvents) {
    int n = 0;
    for (int i = 0; i < sim->count; i++) {
        SimConnection *c = &sim->connections[i];
        if (!c->running || nowMs < c->operationEndMs)
            continue;
        bool succeeded = true;
        if (c->operation == NAMED_DIAL) {
            // A failed dial also leaves the connection down, even if it was up before; a hang-up
            // always succeeds.
            succeeded = !c->failDial;
            c->up = succeeded;
        } else {
            c->up = false;
        }
        if (n < maxEvents) {
            events[n].connection = i;
            events[n].operation = c->operation;
            events[n].succeeded = succeeded;
            n++;
        }
        c->running = false;
    }
    return n;
}

// Writes only up and busy for the first count entries, so views needs that much room and its other
// fields stay as they were.
void simFillViews(const Simulation *sim, ConnectionView *views) {
    for (int i = 0; i < sim->count; i++) {
        views[i].up = sim->connections[i].up;
        views[i].busy = sim->connections[i].running;
    }
}
