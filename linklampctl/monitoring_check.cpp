// linklampctl/monitoring_check.cpp: `check`, a monitoring plugin (Nagios, Icinga, Zabbix and the
// like): exit 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN and one line "LINKLAMP STATUS: text |
// perfdata" in the monitoring plugins' format.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "app/text_format.h"
#include "app/text_rules.h"
#include "client/codepage.h"
#include "linklampctl/check_month.h"
#include "linklampctl/console.h"
#include "linklampctl/ctl.h"
#include "linklampctl/gateway_exchange.h"
#include "linklampctl/report.h"
#include "net/poll_cadence.h"

static GatewayView view;
static DetailsView details; // of the connections named, when the gateway gives them

enum {
    CHECK_LINE_SIZE = 8192,
    // What the connections' items (their states in the text, their performance data) may take
    // of the line together; the rest (status, state, counts, busy, time, the note of the items
    // left out) takes well under 512 bytes.
    CHECK_ITEMS_BUDGET = CHECK_LINE_SIZE - 512
};

static const char *const CHECK_WORDS[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};

// The worse of two results: UNKNOWN (the check itself failed) above CRITICAL above WARNING.
static int worse(int a, int b) {
    if (a == CHECK_UNKNOWN || b == CHECK_UNKNOWN)
        return CHECK_UNKNOWN;
    return a > b ? a : b;
}

// A name for the status text: as plain output shows it, '|' (the start of the performance
// data) as '/'.
static void textName(const char *name, char *out, size_t size) {
    shownName(ctl.codepage, consoleConvertsNames(), name, out, size);
    for (char *p = out; *p != '\0'; p++)
        if (*p == '|')
            *p = '/';
}

// A name for a performance label, which holds neither '=' nor a single quote.
static void labelName(const char *name, char *out, size_t size) {
    textName(name, out, size);
    for (char *p = out; *p != '\0'; p++)
        if (*p == '=' || *p == '\'')
            *p = '_';
}

// Appends text to line (CHECK_LINE_SIZE bytes), cut at its end.
static void append(char *line, const char *text) {
    size_t used = strlen(line);
    copyText(line + used, CHECK_LINE_SIZE - used, text);
}

// Appends a connection's state to states and its datum (may be empty) to perf, both or neither:
// false when they would not fit in CHECK_ITEMS_BUDGET, so that the line holds whole items only.
static bool appendItem(char *states, char *perf, const char *state, const char *datum) {
    if (strlen(states) + strlen(perf) + strlen(state) + strlen(datum) + 2 > CHECK_ITEMS_BUDGET)
        return false;
    if (states[0] != '\0')
        append(states, ", ");
    append(states, state);
    append(perf, datum);
    return true;
}

// Appends to datum (CHECK_LINE_SIZE bytes) a named connection's uptime (whole seconds since
// it came up, 0 while down) and the bytes it received and sent since then, when the details
// know it. The bytes are `B` values, not `c` counters: they start again at 0 each time the
// connection comes up, which a grapher of counters would take for a wrap-around.
static void appendDetails(char *datum, const char *label, const ViewConnection *c) {
    const DetailsEntry *d = findDetails(&details, c->wireName);
    if (d == NULL)
        return;
    char piece[4 * WIRE_NAME_SIZE + 64];
    long long now = (long long)time(NULL);
    long long uptime = c->up && d->up && now > d->since ? now - (long long)d->since : 0;
    (void)formatText(piece, sizeof piece, " 'uptime_%s'=%llds;;;0;", label, uptime);
    append(datum, piece);
    if (d->hasRx) {
        (void)formatText(piece, sizeof piece, " 'rx_%s'=%lluB;;;0;", label,
                         (unsigned long long)d->rx);
        append(datum, piece);
    }
    if (d->hasTx) {
        (void)formatText(piece, sizeof piece, " 'tx_%s'=%lluB;;;0;", label,
                         (unsigned long long)d->tx);
        append(datum, piece);
    }
}

// Asks while the gateway is busy (silence after a busy reply counting as busy, as watch counts
// it) every 500 ms, for at most the longest busy threshold; returns how long it was busy, in ms.
static uint32_t waitOutBusy(void) {
    unsigned longest = ctl.criticalBusySeconds > ctl.warningBusySeconds ? ctl.criticalBusySeconds
                                                                        : ctl.warningBusySeconds;
    if (view.state != VIEW_BUSY || longest == 0)
        return 0;
    uint32_t start = consoleMilliseconds();
    uint32_t limit = longest * 1000u;
    for (;;) {
        uint32_t elapsed = consoleMilliseconds() - start;
        if (elapsed >= limit)
            return elapsed;
        uint32_t left = limit - elapsed;
        consoleSleep(left < (uint32_t)POLL_BUSY_INTERVAL_MS ? left
                                                            : (uint32_t)POLL_BUSY_INTERVAL_MS);
        askGateway(STATUS_QUERY, &view);
        if (view.state == VIEW_NO_ANSWER && !view.refused)
            view.state = VIEW_BUSY;
        if (view.state != VIEW_BUSY)
            return consoleMilliseconds() - start;
    }
}

int printCheckUnknown(const char *problem) {
    char line[CHECK_LINE_SIZE];
    (void)formatText(line, sizeof line, "LINKLAMP UNKNOWN: %s", problem);
    for (char *p = line; *p != '\0'; p++) {
        unsigned char byte = (unsigned char)*p;
        if (byte < 0x20 || byte == 0x7F)
            *p = '?';
        else if (byte == '|')
            *p = '/';
    }
    printLine(line);
    return CHECK_UNKNOWN;
}

int runCheck(void) {
    uint32_t start = consoleMilliseconds();
    askGateway(STATUS_QUERY, &view);
    uint32_t answeredMs = consoleMilliseconds() - start;
    uint32_t busyMs = waitOutBusy();
    // Uptime and traffic for the connections named, from a gateway that gives them.
    bool haveDetails =
        ctl.checkNameCount > 0 && view.hasList && view.count > 0 && askDetails(&details);

    char line[CHECK_LINE_SIZE] = "";
    char text[CHECK_LINE_SIZE] = "";
    char perf[CHECK_LINE_SIZE] = "";
    char piece[1024];
    int result = CHECK_OK;

    if (view.state == VIEW_NOT_SENT || view.state == VIEW_UNREADABLE ||
        view.state == VIEW_NO_ANSWER) {
        result = view.state == VIEW_NO_ANSWER ? CHECK_CRITICAL : CHECK_UNKNOWN;
        textName(view.problem, text, sizeof text);
    } else {
        // The connections looked at, in the list's order: the ones named (then those named
        // but not listed), else every listed one.
        int up = 0, looked = 0, listedUp = 0; // up: of those looked at; listedUp: of the list
        int leftOut = 0;                      // looked at, but not room for on the line
        char datum[CHECK_LINE_SIZE];
        char states[CHECK_LINE_SIZE] = "";
        int named = ctl.checkNameCount;
        bool seen[CTL_CHECK_NAMES_MAX] = {false};
        for (int i = 0; view.hasList && i < view.count; i++) {
            listedUp += view.connections[i].up ? 1 : 0;
            int k = -1;
            for (int j = 0; j < named && k < 0; j++) {
                char wire[WIRE_NAME_SIZE];
                copyText(wire, sizeof wire, ctl.checkNames[j].name);
                spacesToNbsp(wire);
                if (strcmp(wire, view.connections[i].wireName) == 0)
                    k = j;
            }
            if (named > 0 && k < 0)
                continue;
            if (k >= 0)
                seen[k] = true;
            const ViewConnection *c = &view.connections[i];
            char shown[4 * WIRE_NAME_SIZE], label[4 * WIRE_NAME_SIZE];
            textName(c->name, shown, sizeof shown);
            labelName(c->name, label, sizeof label);
            up += c->up ? 1 : 0;
            (void)formatText(piece, sizeof piece, "%s %s", shown, c->up ? "up" : "down");
            (void)formatText(datum, sizeof datum, " 'up_%s'=%d;;;0;1", label, c->up ? 1 : 0);
            if (k >= 0 && haveDetails)
                appendDetails(datum, label, c);
            // This month's online time and traffic, when a threshold weighs them.
            if (k >= 0 && monthLimitsAsked())
                result = worse(result, judgeMonth(c->wireName, label, piece, sizeof piece, datum,
                                                  sizeof datum));
            if (!appendItem(states, perf, piece, datum))
                leftOut++;
            looked++;
            if (!c->up && k >= 0)
                result = worse(result, ctl.checkNames[k].ifDown);
        }
        for (int k = 0; k < named; k++) {
            if (seen[k])
                continue;
            char shown[4 * WIRE_NAME_SIZE];
            textName(ctl.checkNames[k].name, shown, sizeof shown);
            // Without a list (busy) a name's state is not known; a list without it: unknown.
            if (view.hasList) {
                (void)formatText(piece, sizeof piece, "no connection named '%s'", shown);
                result = worse(result, CHECK_UNKNOWN);
            } else {
                (void)formatText(piece, sizeof piece, "%s ?", shown);
            }
            if (!appendItem(states, perf, piece, ""))
                leftOut++;
            looked++;
        }
        // The busy spell is judged whether or not the gateway was still busy at its end.
        unsigned busySeconds = (busyMs + 500u) / 1000u;
        if (ctl.criticalBusySeconds > 0 && busyMs >= ctl.criticalBusySeconds * 1000u)
            result = worse(result, CHECK_CRITICAL);
        else if (ctl.warningBusySeconds > 0 && busyMs >= ctl.warningBusySeconds * 1000u)
            result = worse(result, CHECK_WARNING);
        if (view.state == VIEW_BUSY && busyMs > 0)
            (void)formatText(text, sizeof text, "busy for %u s", busySeconds);
        else if (busySeconds > 0)
            (void)formatText(text, sizeof text, "%s after busy for %u s", stateWord(view.state),
                             busySeconds);
        else
            copyText(text, sizeof text, stateWord(view.state));
        if (view.hasList) {
            (void)formatText(piece, sizeof piece, ", %d of %d up", up,
                             named > 0 ? named : view.count);
            append(text, piece);
        }
        if (looked > 0) {
            append(text, " (");
            append(text, states);
            if (leftOut > 0) {
                (void)formatText(piece, sizeof piece, "%s%d more not shown",
                                 states[0] != '\0' ? ", " : "", leftOut);
                append(text, piece);
            }
            append(text, ")");
        }
        if (monthProblem()[0] != '\0') {
            char reason[CHECK_LINE_SIZE];
            textName(monthProblem(), reason, sizeof reason);
            append(text, "; ");
            append(text, reason);
        }
        // Without a list (busy) the counts are not known: U, as the guidelines write it.
        char counts[256];
        if (view.hasList)
            (void)formatText(counts, sizeof counts,
                             "'connections'=%d;;;0; 'connections_up'=%d;;;0;%d", view.count,
                             listedUp, view.count);
        else
            copyText(counts, sizeof counts, "'connections'=U;;;0; 'connections_up'=U;;;0;");
        char busy[128];
        char warn[16] = "", crit[16] = "";
        if (ctl.warningBusySeconds > 0)
            (void)formatText(warn, sizeof warn, "%u", ctl.warningBusySeconds);
        if (ctl.criticalBusySeconds > 0)
            (void)formatText(crit, sizeof crit, "%u", ctl.criticalBusySeconds);
        (void)formatText(busy, sizeof busy, " 'busy'=%us;%s;%s;0;", busySeconds, warn, crit);
        char rest[CHECK_LINE_SIZE];
        copyText(rest, sizeof rest, perf);
        copyText(perf, sizeof perf, counts);
        append(perf, busy);
        append(perf, rest);
    }
    // Nothing answered (or nothing was sent): the time of a reply is not known.
    char timing[96];
    if (view.state == VIEW_NO_ANSWER || view.state == VIEW_NOT_SENT)
        (void)formatText(timing, sizeof timing, "%s'time'=U;;;0;", perf[0] != '\0' ? " " : "");
    else
        (void)formatText(timing, sizeof timing, "%s'time'=%u.%03us;;;0;",
                         perf[0] != '\0' ? " " : "", answeredMs / 1000u, answeredMs % 1000u);
    append(perf, timing);
    (void)formatText(line, sizeof line, "LINKLAMP %s: ", CHECK_WORDS[result]);
    append(line, text);
    append(line, " | ");
    append(line, perf);
    printLine(line);
    return result;
}
