// linklampctl/report.cpp: printing replies as plain text or JSON, and the failures of standard
// output. JSON goes through nlohmann::json, which does all the quoting and escaping.
#include "linklampctl/report.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>

#include <nlohmann/json.hpp>

#include "app/text_rules.h"
#include "client/codepage.h"
#include "linklampctl/console.h"
#include "client/history_json.h"
#include "client/status_json.h"
#include "linklampctl/ctl.h"

static bool writeFailed = false;

// Looks at standard output after writing to it.
static void checkOutput(void) {
    if (!writeFailed && (fflush(stdout) != 0 || ferror(stdout))) {
        writeFailed = true;
        fprintf(stderr, "linklampctl: cannot write to standard output: %s\n", strerror(errno));
        fflush(stderr);
    }
}

bool outputFailed(void) {
    checkOutput();
    return writeFailed;
}

int finishOutput(int code) {
    checkOutput();
    return writeFailed ? CTL_OUTPUT : code;
}

void reportProblem(const char *text) {
    fprintf(stderr, "linklampctl: %s\n", text);
    fflush(stderr);
}

// Writes a name as plain output shows it (see shownName).
static void writeName(const char *name) {
    char shown[4 * WIRE_NAME_SIZE];
    shownName(ctl.codepage, consoleConvertsNames(), name, shown, sizeof shown);
    fputs(shown, stdout);
}

void printLine(const char *text) {
    if (ctl.quiet)
        return;
    fputs(text, stdout);
    fputc('\n', stdout);
    checkOutput();
}

// Writes the view's connections, when it has a list, as "up NAME" or "down NAME", each after
// before and followed by after.
static void writeConnections(const GatewayView *view, const char *before, const char *after) {
    if (!view->hasList)
        return;
    for (int i = 0; i < view->count; i++) {
        fputs(before, stdout);
        fputs(view->connections[i].up ? "up " : "down ", stdout);
        writeName(view->connections[i].name);
        fputs(after, stdout);
    }
}

void printStatusPlain(const GatewayView *view) {
    if (ctl.quiet)
        return;
    printf("%s\n", stateWord(view->state));
    writeConnections(view, "", "\n");
    checkOutput();
}

void printWatchPlain(const GatewayView *view, const char *time) {
    if (ctl.quiet)
        return;
    printf("%s\t%s", time, stateWord(view->state));
    writeConnections(view, "\t", "");
    fputc('\n', stdout);
    checkOutput();
}

// Writes one JSON object as a line. nlohmann::json escapes C0 controls only: DEL and the C1
// controls (U+0080 to U+009F, UTF-8 0xC2 0x80 to 0xC2 0x9F), which can stand only inside a
// string, are escaped here too.
static void writeJsonLine(const nlohmann::ordered_json &object) {
    std::string line = object.dump();
    std::string out;
    out.reserve(line.size());
    for (size_t i = 0; i < line.size(); i++) {
        unsigned char byte = (unsigned char)line[i];
        unsigned char next = i + 1 < line.size() ? (unsigned char)line[i + 1] : 0;
        bool c1 = byte == 0xC2 && next >= 0x80 && next <= 0x9F;
        if (!c1 && byte != 0x7F) {
            out += (char)byte;
            continue;
        }
        unsigned code = c1 ? next : byte;
        i += c1 ? 1 : 0;
        char escape[8];
        (void)snprintf(escape, sizeof escape, "\\u%04x", code);
        out += escape;
    }
    fwrite(out.data(), 1, out.size(), stdout);
    fputc('\n', stdout);
}

void printStatusJson(const GatewayView *view, const char *time) {
    if (ctl.quiet)
        return;
    writeJsonLine(statusJson(view, ctl.gateway, time, ctl.codepage));
    checkOutput();
}

void printStatusDetailsJson(const GatewayView *view, const char *time, const DetailsView *details) {
    if (ctl.quiet)
        return;
    nlohmann::ordered_json object = statusJson(view, ctl.gateway, time, ctl.codepage);
    if (details != NULL && view->hasList)
        addDetailsJson(object["connections"], view, details);
    writeJsonLine(object);
    checkOutput();
}

void printNames(const GatewayView *view, bool json) {
    if (ctl.quiet)
        return;
    for (int i = 0; i < view->count; i++) {
        if (json) {
            writeJsonLine(connectionJson(&view->connections[i], ctl.codepage));
        } else {
            writeName(view->connections[i].name);
            fputc('\n', stdout);
        }
    }
    checkOutput();
}

void printUsageJson(const char *typedName, UsagePeriod period, const UsageRecord *records,
                    int count) {
    if (ctl.quiet)
        return;
    writeJsonLine(usageJson(ctl.gateway, typedName, period, records, count, ctl.codepage));
    checkOutput();
}

void printHistoryEventJson(const HistoryEvent *event) {
    if (ctl.quiet)
        return;
    writeJsonLine(historyEventJson(event, ctl.codepage));
    checkOutput();
}

void formatUtcTime(char *out, size_t size) {
    time_t now = time(NULL);
    struct tm *utc = gmtime(&now); // the client has one thread
    if (utc == NULL || strftime(out, size, "%Y-%m-%dT%H:%M:%SZ", utc) == 0)
        snprintf(out, size, "%ld", (long)now);
}
