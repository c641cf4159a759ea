// linklampctl/verb_history.cpp: history: the last state changes the gateway kept (of all
// connections or of one), newest first, as a table a person reads or one JSON object a change.
#include <string.h>

#include "app/text_format.h"
#include "app/text_rules.h"
#include "client/codepage.h"
#include "linklampctl/console.h"
#include "linklampctl/ctl.h"
#include "linklampctl/history_exchange.h"
#include "linklampctl/report.h"
#include "linklampctl/verb_parts.h"

// The changes asked for (static: up to 1000 of them).
static HistoryEvent events[CTL_HISTORY_MAX];

// The characters a text of plain output takes on a terminal: UTF-8 where names are converted,
// else one a byte.
static int shownWidth(const char *text) {
    int width = 0;
    bool utf8 = consoleConvertsNames();
    for (const unsigned char *p = (const unsigned char *)text; *p != '\0'; p++)
        if (!utf8 || (*p & 0xC0) != 0x80)
            width++;
    return width;
}

// A change's connection as plain output shows it, into out.
static void shownEventName(const HistoryEvent *e, char *out, size_t size) {
    char typed[WIRE_NAME_SIZE];
    copyText(typed, sizeof typed, e->wireName);
    nbspToSpaces(typed);
    shownName(ctl.codepage, consoleConvertsNames(), typed, out, size);
}

// Writes the changes as a table: TIME, CONNECTION (as wide as the widest name), FROM, TO and
// CAUSE (who asked is in the cause).
static void printHistoryTable(int count) {
    if (ctl.quiet)
        return;
    enum { SHOWN_SIZE = 4 * WIRE_NAME_SIZE };
    int width = (int)strlen("CONNECTION");
    for (int k = 0; k < count; k++) {
        char shown[SHOWN_SIZE];
        shownEventName(&events[k], shown, sizeof shown);
        int w = shownWidth(shown);
        width = w > width ? w : width;
    }
    char line[2 * SHOWN_SIZE];
    (void)formatText(line, sizeof line, "%-24s  %s%*s  %-4s  %-4s  %s", "TIME", "CONNECTION",
                     width - (int)strlen("CONNECTION"), "", "FROM", "TO", "CAUSE");
    printLine(line);
    for (int k = 0; k < count; k++) {
        const HistoryEvent *e = &events[k];
        char shown[SHOWN_SIZE];
        shownEventName(e, shown, sizeof shown);
        (void)formatText(line, sizeof line, "%-24s  %s%*s  %-4s  %-4s  %s", e->time, shown,
                         width - shownWidth(shown), "", e->from, e->to, e->cause);
        printLine(line);
    }
}

int runHistory(void) {
    askGateway(STATUS_QUERY, &verbView);
    reportViewProblem(&verbView);
    if (!answered(&verbView))
        return stateExit(verbView.state);
    char wire[WIRE_NAME_SIZE] = "";
    if (ctl.name[0] != '\0')
        wireNameOf(ctl.name, wire);
    int count = 0;
    bool flawed = false;
    HistoryAsk ask =
        askHistory(wire[0] != '\0' ? wire : NULL, ctl.historyCount, events, &count, &flawed);
    // A name neither listed nor in the changes kept: one the gateway does not know.
    if (ask == ASKED_ALL && count == 0 && wire[0] != '\0' && verbView.hasList &&
        findConnection(&verbView, wire) < 0) {
        reportUnknownName(ctl.name);
        return CTL_UNKNOWN_NAME;
    }
    if (ask == ASKED_ALL || (ask == ASKED_CUT_SHORT && count > 0)) {
        if (ctl.json)
            for (int k = 0; k < count; k++)
                printHistoryEventJson(&events[k]);
        else
            printHistoryTable(count);
    }
    if (flawed) {
        char text[CTL_HOST_SIZE + 128];
        (void)formatText(text, sizeof text,
                         "lines of %s's history answer that could not be read are left out",
                         ctl.gateway);
        reportProblem(text);
    }
    return historyAskExit(ask);
}
