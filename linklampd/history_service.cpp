// linklampd/history_service.cpp: the history store fed from the service loop: the views sampled at
// each change and once a minute, each change with its cause.
#include "linklampd/history_service.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "app/text_format.h"
#include "linklampd/service.h"
#include "linklampd/service_log.h"

HistoryStore history;

namespace {

// A dial or hang-up started by a request, until the change it brings (or its end) is seen.
struct StartedOperation {
    char wireName[WIRE_NAME_SIZE];
    size_t wireLength;
    ConnectionOperation operation;
    char requester[ADDRESS_TEXT_SIZE];
    bool seenBusy; // the view said busy since it started
};

StartedOperation started[MAX_CONNECTIONS];
int startedCount;
bool running; // historyServiceStart ran: later new names came by a reload

// The started operation of the connection named by the view, or NULL.
StartedOperation *startedOf(const ConnectionView *v) {
    for (int k = 0; k < startedCount; k++)
        if (started[k].wireLength == v->wireLength &&
            memcmp(started[k].wireName, v->wireName, v->wireLength) == 0)
            return &started[k];
    return NULL;
}

void forget(StartedOperation *s) {
    *s = started[--startedCount];
}

// The sample of every view: what the views know today (no interface counters yet: uncounted).
int sampleViews(UsageSample *samples) {
    int count = service.decision.connectionCount;
    for (int i = 0; i < count; i++) {
        const ConnectionView *v = &service.decision.connections[i];
        samples[i].wireName = v->wireName;
        samples[i].wireLength = v->wireLength;
        samples[i].up = v->up;
        samples[i].counted = false;
        samples[i].rxBytes = 0;
        samples[i].txBytes = 0;
    }
    return count;
}

// Records the change of the view from (NULL: first seen) at wallMs, with its cause.
void recordChange(const ConnectionView *v, const bool *from, int64_t wallMs) {
    char cause[HISTORY_CAUSE_SIZE] = "on its own";
    const char *requester = "";
    StartedOperation *s = startedOf(v);
    if (from == NULL) {
        formatText(cause, sizeof cause, "%s", running ? "by a reload" : "at start");
    } else if (s != NULL) {
        formatText(cause, sizeof cause, "%s by %s",
                   s->operation == OPERATION_DIAL ? "dialled" : "hung up", s->requester);
        requester = s->requester;
    }
    HistoryChange c;
    c.wireName = v->wireName;
    c.wireLength = v->wireLength;
    c.from = from == NULL ? "none" : *from ? "up" : "down";
    c.to = v->up ? "up" : "down";
    c.cause = cause;
    c.requester = requester;
    historyChange(&history, &c, wallMs);
    if (s != NULL)
        forget(s);
}

// The settings from the command line, the file and the environment.
void takeSettings(HistorySettings *s) {
    historySettingsDefault(s);
    const char *directory = service.options.stateDir.c_str();
    if (directory[0] == '\0')
        directory = service.config.stateDirectory.c_str();
    const char *fromSystemd = getenv("STATE_DIRECTORY");
    if (directory[0] == '\0' && fromSystemd != NULL) {
        // systemd lists the directories of StateDirectory= separated by colons: the first.
        size_t n = strcspn(fromSystemd, ":");
        formatText(s->directory, sizeof s->directory, "%.*s", (int)n, fromSystemd);
    } else {
        formatText(s->directory, sizeof s->directory, "%s", directory);
    }
    s->keepDays = service.config.keepDays;
    s->keepMonths = service.config.keepMonths;
    s->monthStartsOn = service.config.monthStartsOn;
    if (service.options.historyEverySeconds > 0)
        s->writeEveryMs = (int64_t)(service.options.historyEverySeconds * 1000.0);
}

} // namespace

int64_t wallClockMs(void) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

void historyServiceStart(int64_t monoMs) {
    HistorySettings settings;
    takeSettings(&settings);
    historyInit(&history, &settings);
    startedCount = 0;
    running = false;
    if (settings.directory[0] == '\0') {
        logLine("no state directory (--state-dir, state_directory or systemd's StateDirectory=): "
                "usage and changes are not kept");
        return;
    }
    int64_t wall = wallClockMs();
    if (historyOpen(&history, wall) == 0)
        logLine("history %s: keeping usage per hour (%d hours), day (%d days) and month (%d "
                "months, from day %d) and the last %d changes",
                history.path, (int)HISTORY_HOURS_KEPT, settings.keepDays, settings.keepMonths,
                settings.monthStartsOn, (int)HISTORY_EVENTS_KEPT);
    historyServiceTick(monoMs);
    running = true;
}

void historyServiceTick(int64_t monoMs) {
    if (history.path[0] == '\0')
        return;
    bool changed = false;
    int count = service.decision.connectionCount;
    for (int i = 0; i < count && !changed; i++) {
        const ConnectionView *v = &service.decision.connections[i];
        const FollowedConnection *f = historyFollowed(&history, v->wireName, v->wireLength);
        changed = f == NULL || f->up != v->up;
    }
    if (!changed && !historyWriteDue(&history, monoMs))
        return;
    int64_t wall = wallClockMs();
    // The changes first, against what was followed before this sample.
    for (int i = 0; i < count; i++) {
        const ConnectionView *v = &service.decision.connections[i];
        const FollowedConnection *f = historyFollowed(&history, v->wireName, v->wireLength);
        if (f == NULL || f->up != v->up) {
            bool from = f != NULL && f->up;
            recordChange(v, f == NULL ? NULL : &from, wall);
        }
        StartedOperation *s = startedOf(v);
        if (s != NULL && v->busy)
            s->seenBusy = true;
        else if (s != NULL && s->seenBusy)
            forget(s); // it ended without a change (a dial that failed)
    }
    UsageSample samples[MAX_CONNECTIONS];
    historySample(&history, samples, sampleViews(samples), wall, monoMs);
    historyWrite(&history, wall, monoMs);
}

void historyServiceRequest(int i, ConnectionOperation operation, const char *requester) {
    if (history.path[0] == '\0' || i < 0 || i >= service.decision.connectionCount)
        return;
    const ConnectionView *v = &service.decision.connections[i];
    StartedOperation *s = startedOf(v);
    if (s == NULL) {
        if (startedCount >= MAX_CONNECTIONS)
            return;
        s = &started[startedCount++];
    }
    memcpy(s->wireName, v->wireName, v->wireLength);
    s->wireLength = v->wireLength;
    s->operation = operation;
    formatText(s->requester, sizeof s->requester, "%s", requester);
    s->seenBusy = false;
}

void historyServiceReload(void) {
    HistorySettings settings;
    takeSettings(&settings);
    if (strcmp(settings.directory, history.settings.directory) != 0)
        logLine("history: the state directory changes at the next start");
    history.settings.keepDays = settings.keepDays;
    history.settings.keepMonths = settings.keepMonths;
    history.settings.monthStartsOn = settings.monthStartsOn;
}

void historyServiceStop(int64_t monoMs) {
    if (history.path[0] == '\0')
        return;
    int64_t wall = wallClockMs();
    UsageSample samples[MAX_CONNECTIONS];
    historySample(&history, samples, sampleViews(samples), wall, monoMs);
    historyClose(&history, wall, monoMs);
}
