// linklampctl/verb_parts.cpp: what the verbs share: their two views, the exit code of a view,
// and the messages about a view and a name.
#include "linklampctl/verb_parts.h"

#include "app/text_format.h"
#include "app/text_rules.h"
#include "client/codepage.h"
#include "linklampctl/console.h"
#include "linklampctl/ctl.h"
#include "linklampctl/report.h"

GatewayView verbView;
GatewayView verbLastShown;

// Exit code of a view's state.
int stateExit(ViewState state) {
    switch (state) {
    case VIEW_UP:
        return CTL_OK;
    case VIEW_DOWN:
        return CTL_DOWN;
    case VIEW_BUSY:
        return CTL_BUSY;
    case VIEW_NO_ANSWER:
    case VIEW_UNREADABLE:
        break;
    case VIEW_NOT_SENT:
        return CTL_NOT_SENT;
    }
    return CTL_NO_ANSWER;
}

// True when the view is a reply with a status the client read.
bool answered(const GatewayView *view) {
    return view->state == VIEW_DOWN || view->state == VIEW_UP || view->state == VIEW_BUSY;
}

// Writes the view's problem, if it has one, to standard error.
void reportViewProblem(const GatewayView *view) {
    if (view->problem[0] != '\0')
        reportProblem(view->problem);
}

// A name (in the gateway's code page, spaces as spaces) as messages show it, quoted.
void quoteName(const char *name, char *out, size_t size) {
    char shown[4 * WIRE_NAME_SIZE];
    char typed[WIRE_NAME_SIZE];
    copyText(typed, sizeof typed, name);
    nbspToSpaces(typed);
    shownName(ctl.codepage, consoleConvertsNames(), typed, shown, sizeof shown);
    (void)formatText(out, size, "'%s'", shown);
}

void reportUnknownName(const char *name) {
    char quoted[4 * WIRE_NAME_SIZE + 3];
    quoteName(name, quoted, sizeof quoted);
    char text[sizeof quoted + 300];
    (void)formatText(text, sizeof text, "%s lists no connection named %s", ctl.gateway, quoted);
    reportProblem(text);
}

// "1 second", "5 seconds".
const char *secondsWord(unsigned seconds) {
    return seconds == 1 ? "second" : "seconds";
}

// The name's wire form (spaces as 0xA0) in wire (WIRE_NAME_SIZE bytes).
void wireNameOf(const char *name, char *wire) {
    copyText(wire, WIRE_NAME_SIZE, name);
    spacesToNbsp(wire);
}
