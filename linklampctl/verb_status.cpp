// linklampctl/verb_status.cpp: status, list and is-up: one status query each, read and shown.
#include "app/text_format.h"
#include "linklampctl/console.h"
#include "linklampctl/ctl.h"
#include "linklampctl/report.h"
#include "linklampctl/verb_parts.h"

// The details of the connections status --json adds; static: a full page's room.
static DetailsView statusDetails;

int runStatus(void) {
    askGateway(STATUS_QUERY, &verbView);
    reportViewProblem(&verbView);
    // The details only with a list to add them to; an older gateway is silent to their
    // request, which costs one --timeout and leaves them out.
    bool details = ctl.json && !ctl.quiet && verbView.hasList && verbView.count > 0 &&
                   askDetails(&statusDetails);
    if (ctl.json)
        printStatusDetailsJson(&verbView, NULL, details ? &statusDetails : NULL);
    else
        printStatusPlain(&verbView);
    return stateExit(verbView.state);
}

int runList(void) {
    askGateway(STATUS_QUERY, &verbView);
    reportViewProblem(&verbView);
    if (verbView.hasList) {
        printNames(&verbView, ctl.json);
        return CTL_OK;
    }
    if (verbView.state == VIEW_BUSY) {
        char text[CTL_HOST_SIZE + 64];
        (void)formatText(text, sizeof text, "%s is busy and sent no list", ctl.gateway);
        reportProblem(text);
    }
    return stateExit(verbView.state);
}

int runIsUp(void) {
    char wireName[WIRE_NAME_SIZE];
    wireNameOf(ctl.name, wireName);
    askGateway(STATUS_QUERY, &verbView);
    reportViewProblem(&verbView);
    if (!answered(&verbView)) {
        printLine(stateWord(verbView.state));
        return stateExit(verbView.state);
    }
    if (!verbView.hasList) {
        printLine("busy");
        return CTL_BUSY;
    }
    int i = findConnection(&verbView, wireName);
    if (i < 0) {
        reportUnknownName(ctl.name);
        printLine("unknown");
        return CTL_UNKNOWN_NAME;
    }
    printLine(verbView.connections[i].up ? "up" : "down");
    return verbView.connections[i].up ? CTL_OK : CTL_DOWN;
}
