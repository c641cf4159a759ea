// linklampctl/verb_usage.cpp: usage: the online time and traffic the gateway kept per hour, day
// or month of each connection (or of one), as a table a person reads or one JSON object a
// connection.
#include <stdio.h>
#include <string.h>

#include "app/text_format.h"
#include "app/text_rules.h"
#include "client/codepage.h"
#include "client/usage_units.h"
#include "linklampctl/console.h"
#include "linklampctl/ctl.h"
#include "linklampctl/history_exchange.h"
#include "linklampctl/report.h"
#include "linklampctl/verb_parts.h"

// One connection's records: the most a command line asks for (static: 400 of them).
static UsageRecord records[CTL_USAGE_DAYS_MAX];

// Writes the table of one connection's records: a title line, the column heads, a line a
// record, and a blank line after it.
static void printUsageTable(const char *typedName, UsagePeriod period, int count) {
    if (ctl.quiet)
        return;
    char shown[4 * WIRE_NAME_SIZE];
    shownName(ctl.codepage, consoleConvertsNames(), typedName, shown, sizeof shown);
    const char *word = period == USAGE_HOURS    ? "hourly"
                       : period == USAGE_MONTHS ? "monthly"
                                                : "daily";
    char line[512];
    if (count == 0)
        (void)formatText(line, sizeof line, "%s: no %s records", shown, word);
    else
        (void)formatText(line, sizeof line, "%s: %s records, newest first", shown, word);
    printLine(line);
    if (count > 0) {
        // An hour's start has its time and offset ("2027-01-04T10:00+0100").
        int width = period == USAGE_HOURS ? 21 : 10;
        const char *head = period == USAGE_HOURS    ? "HOUR"
                           : period == USAGE_MONTHS ? "MONTH"
                                                    : "DAY";
        (void)formatText(line, sizeof line, "%-*s  %12s  %12s  %12s", width, head, "ONLINE",
                         "RECEIVED", "SENT");
        printLine(line);
    }
    for (int k = 0; k < count; k++) {
        const UsageRecord *r = &records[k];
        char online[USAGE_UNIT_TEXT_SIZE], rx[USAGE_UNIT_TEXT_SIZE] = "-",
                                           tx[USAGE_UNIT_TEXT_SIZE] = "-";
        formatDuration(r->online, online, sizeof online);
        if (r->hasRx)
            formatSize(r->rx, rx, sizeof rx);
        if (r->hasTx)
            formatSize(r->tx, tx, sizeof tx);
        (void)formatText(line, sizeof line, "%-*s  %12s  %12s  %12s",
                         period == USAGE_HOURS ? 21 : 10, r->start, online, rx, tx);
        printLine(line);
    }
    printLine("");
}

// Asks for and shows the records of one connection; its exit code (CTL_OK when shown).
static int showUsage(const char *typedName, bool listed) {
    char wire[WIRE_NAME_SIZE];
    wireNameOf(typedName, wire);
    UsagePeriod period = (UsagePeriod)ctl.usagePeriod;
    int count = 0, pages = 0;
    bool flawed = false;
    HistoryAsk ask = askUsage(wire, period, ctl.usageCount, records, &count, &pages, &flawed);
    if (ask == ASKED_ALL && !listed && pages == 0) {
        // Neither listed nor kept: a name the gateway does not know.
        reportUnknownName(typedName);
        return CTL_UNKNOWN_NAME;
    }
    if (ask == ASKED_ALL || (ask == ASKED_CUT_SHORT && count > 0)) {
        if (ctl.json)
            printUsageJson(typedName, period, records, count);
        else
            printUsageTable(typedName, period, count);
    }
    if (flawed) {
        char quoted[4 * WIRE_NAME_SIZE + 3], text[sizeof quoted + 300];
        quoteName(typedName, quoted, sizeof quoted);
        (void)formatText(text, sizeof text,
                         "lines of %s's usage answer for %s that could not be read are left out",
                         ctl.gateway, quoted);
        reportProblem(text);
    }
    return historyAskExit(ask);
}

int runUsage(void) {
    askGateway(STATUS_QUERY, &verbView);
    reportViewProblem(&verbView);
    if (!answered(&verbView))
        return stateExit(verbView.state);
    if (ctl.name[0] != '\0') {
        char wire[WIRE_NAME_SIZE];
        wireNameOf(ctl.name, wire);
        // A name no longer listed may still have records (a connection removed from the file).
        bool listed = !verbView.hasList || findConnection(&verbView, wire) >= 0;
        return showUsage(ctl.name, listed);
    }
    if (!verbView.hasList) {
        char text[CTL_HOST_SIZE + 64];
        (void)formatText(text, sizeof text, "%s is busy and sent no list", ctl.gateway);
        reportProblem(text);
        return CTL_BUSY;
    }
    for (int i = 0; i < verbView.count; i++) {
        int code = showUsage(verbView.connections[i].name, true);
        if (code != CTL_OK)
            return code;
    }
    return CTL_OK;
}
