// linklampd/refusal_log.cpp: refusal counts, single lines up to a budget, then summaries.
#include "linklampd/refusal_log.h"

#include <stdio.h>
#include <string.h>

#include "linklampd/service_log.h"

namespace {

// How a refusal is told: its name in the counters, and the text of its log line.
enum RefusalForm {
    FORM_NONE,        // not logged by itself
    FORM_NO_REPLY,    // "no reply to FROM: TEXT"
    FORM_MALFORMED,   // "dropped a malformed datagram (...) from FROM: BYTES"
    FORM_REFUSED,     // "WHAT of NAME from FROM refused: TEXT DETAIL TAIL"
    FORM_NOTHING_DONE // "WHAT of CONNECTION requested by FROM: NOTE; nothing done"
};
// What text holds depends on form: the whole reason for FORM_NO_REPLY, the words before the detail
// for FORM_REFUSED, and nothing for the forms whose line is built from the request or the note.
struct RefusalText {
    Refusal refusal;
    const char *name;
    RefusalForm form;
    const char *text;
    const char *tail; // FORM_REFUSED: after the detail (the kind of name, or which rate)
};
// logRefusal and refusalName index this table by the Refusal value and do not compare the refusal
// field, so the rows must stand in the order of the enum.
const RefusalText REFUSAL_TEXTS[] = {
    {REFUSAL_NONE, "none", FORM_NONE, "", ""},
    {REFUSAL_NOT_ALLOWED, "not allowed", FORM_NO_REPLY, "not in status_clients", ""},
    {REFUSAL_SOURCE_PORT, "source port below 1024", FORM_NO_REPLY, "source port below 1024", ""},
    {REFUSAL_RATE_LIMITED, "rate limited", FORM_NO_REPLY, "over its rate limit", ""},
    {REFUSAL_MALFORMED, "malformed", FORM_MALFORMED, "", ""},
    {REFUSAL_CONTROL_DENIED, "control not allowed", FORM_REFUSED,
     "not in control_clients; answered with the status", ""},
    {REFUSAL_UNKNOWN_NAME, "unknown name", FORM_REFUSED, "no such ", "; answered with the status"},
    {REFUSAL_BROADCAST, "sent to a broadcast address", FORM_NO_REPLY,
     "sent to a broadcast or multicast address", ""},
    {REFUSAL_NOTHING_TO_DO, "nothing to do", FORM_NOTHING_DONE, "", ""},
    {REFUSAL_REPLY_SHARE, "over its reply share", FORM_NO_REPLY,
     "past its rate limit it has not sent enough to draw the whole reply", ""},
    {REFUSAL_REPLY_BUDGET, "over the reply budget", FORM_NO_REPLY,
     "the reply budget of all clients is spent", ""},
    {REFUSAL_WRONG_LINK, "wrong link", FORM_NO_REPLY,
     "arrived on another interface than the one it is reached through (a forged source); "
     "nothing done",
     ""},
    {REFUSAL_WAKE_DENIED, "wake not allowed", FORM_REFUSED,
     "not in wake_clients; answered with the status", ""},
    {REFUSAL_WAKE_LIMITED, "wake rate limited", FORM_REFUSED, "past the wake rate of ",
     "; nothing sent"},
    {REFUSAL_HOSTS_DENIED, "hosts not allowed", FORM_NO_REPLY,
     "asked for the hosts to wake, not in wake_clients", ""},
};
// This catches a missing or an extra row at compile time, but not two rows in the wrong order.
static_assert(sizeof REFUSAL_TEXTS / sizeof REFUSAL_TEXTS[0] == REFUSAL_KIND_COUNT,
              "one text for each refusal");

// Indexed by MalformedKind. The array has its size from the enum, so a kind added there without a
// name here would still compile and leave a null pointer at the end.
const char *const MALFORMED_NAMES[MALFORMED_KIND_COUNT] = {"none",     "empty",  "no NUL",
                                                           "oversize", "binary", "unknown word"};

// Indexed by the decision's note, so the order must follow ActionNote. decideRequest sets
// REFUSAL_NOTHING_TO_DO only with a note other than NOTE_NONE, so the empty text does not reach a
// log line that way.
const char *const NOTE_TEXTS[] = {"", "it is already up", "it is already down",
                                  "a dial or hang-up of it is still running"};

} // namespace

void refusalLogStart(RefusalLog *log, int64_t windowMs, int linesPerWindow, int64_t nowMs) {
    memset(log, 0, sizeof *log);
    log->windowMs = windowMs;
    log->linesPerWindow = linesPerWindow;
    log->windowStartMs = nowMs;
}

bool refusalCount(RefusalLog *log, Refusal refusal, MalformedKind malformed, const char *source,
                  int64_t nowMs) {
    // An expired window is closed first. Otherwise this refusal would be held against the old
    // window's budget and could end up in its summary.
    refusalLogTick(log, nowMs);
    log->total.refusals[refusal]++;
    // A refusal that is not malformed raises the MALFORMED_NONE slot here, which is why the
    // formatting of the counts starts at kind 1.
    log->total.malformed[malformed]++;
    // With linesPerWindow 2, the first two refusals of a window return true and the third goes to
    // unlogged. With 0, every refusal goes to the summary.
    if (log->linesInWindow < log->linesPerWindow) {
        log->linesInWindow++;
        return true;
    }
    log->unlogged.refusals[refusal]++;
    log->unlogged.malformed[malformed]++;
    // Only the latest source is kept, cut to the field if need be; an IPv4 address with its port
    // takes at most 21 characters of the 23 that fit.
    snprintf(log->lastUnloggedSource, sizeof log->lastUnloggedSource, "%s", source);
    return false;
}

void logRefusal(RefusalLog *log, const Decision *d, const unsigned char *data, size_t length,
                const char *from, const char *connectionName, int64_t nowMs) {
    if (!refusalCount(log, d->refusal, d->request.malformed, from, nowMs))
        return;
    const RefusalText &t = REFUSAL_TEXTS[d->refusal];
    const RequestRow *row = d->request.row;
    char bytes[LOG_QUOTED_SIZE];
    switch (t.form) {
    case FORM_NONE:
        break;
    case FORM_NO_REPLY:
        logLine("no reply to %s: %s", from, t.text);
        break;
    case FORM_MALFORMED:
        logLine("dropped a malformed datagram (%s, %zu bytes) from %s: %s",
                malformedName(d->request.malformed), length, from,
                quoteBytes(data, length < 64 ? length : 64, bytes, sizeof bytes));
        break;
    case FORM_REFUSED: {
        const char *detail = d->refusal == REFUSAL_WAKE_LIMITED
                                 ? (d->hostLimited ? "the host" : "the source")
                             : d->refusal != REFUSAL_UNKNOWN_NAME ? ""
                             : row->target == TARGET_HOST         ? "host"
                                                                  : "connection";
        // A row with an answer of its own gives that answer to an unknown name too.
        const char *tail =
            d->refusal == REFUSAL_UNKNOWN_NAME && row->answer != NULL ? "; answered" : t.tail;
        logLine("%s of %s from %s refused: %s%s%s", row->what,
                quoteBytes(d->request.name, d->request.nameLength, bytes, sizeof bytes), from,
                t.text, detail, tail);
        break;
    }
    case FORM_NOTHING_DONE:
        logLine("%s of %s requested by %s: %s; nothing done", row->what, connectionName, from,
                NOTE_TEXTS[d->note]);
        break;
    }
}

const char *refusalName(Refusal refusal) {
    return refusal >= 0 && refusal < REFUSAL_KIND_COUNT ? REFUSAL_TEXTS[refusal].name : "?";
}

const char *malformedName(MalformedKind kind) {
    return kind >= 0 && kind < MALFORMED_KIND_COUNT ? MALFORMED_NAMES[kind] : "?";
}

static bool anyCount(const RefusalCounts *counts) {
    // Slot 0 is REFUSAL_NONE and does not count. The malformed kinds need no look of their own,
    // since refusalCount raises a refusal along with each of them.
    for (int i = 1; i < REFUSAL_KIND_COUNT; i++)
        if (counts->refusals[i] != 0)
            return true;
    return false;
}

void refusalLogTick(RefusalLog *log, int64_t nowMs) {
    if (nowMs - log->windowStartMs < log->windowMs)
        return;
    // The summary has to be written before the counts are cleared. It gives the time that really
    // passed, in whole seconds: a window of 60000 ms closed after 60900 ms is told as 60 s.
    if (anyCount(&log->unlogged)) {
        char text[512];
        logLine("refused in the last %lld s beyond the lines above: %s; last from %s",
                (long long)((nowMs - log->windowStartMs) / 1000),
                formatRefusalCounts(&log->unlogged, text, sizeof text), log->lastUnloggedSource);
    }
    memset(&log->unlogged, 0, sizeof log->unlogged);
    log->linesInWindow = 0;
    // The next window starts now and not at the old end, so a long quiet time is closed by one
    // call instead of a row of empty windows.
    log->windowStartMs = nowMs;
}

const char *formatRefusalCounts(const RefusalCounts *counts, char *out, size_t size) {
    size_t used = 0;
    out[0] = '\0';
    for (int i = 1; i < REFUSAL_KIND_COUNT && used < size; i++) {
        if (counts->refusals[i] == 0)
            continue;
        // snprintf returns the length the text would have had, so after a cut used can pass size.
        // The loops test used < size before they compute size - used, which would otherwise wrap
        // around to a huge value.
        int n = snprintf(out + used, size - used, "%s%s %llu", used > 0 ? ", " : "",
                         refusalName((Refusal)i), (unsigned long long)counts->refusals[i]);
        if (n < 0)
            break;
        used += (size_t)n;
        if (i != REFUSAL_MALFORMED || used >= size)
            continue;
        // open is both the separator and the sign that a kind was written: it is " (" before the
        // first one and ", " after it.
        const char *open = " (";
        for (int k = 1; k < MALFORMED_KIND_COUNT && used < size; k++) {
            if (counts->malformed[k] == 0)
                continue;
            n = snprintf(out + used, size - used, "%s%s %llu", open,
                         malformedName((MalformedKind)k), (unsigned long long)counts->malformed[k]);
            if (n < 0)
                break;
            used += (size_t)n;
            open = ", ";
        }
        // A comma in open means the bracket was opened, so it is closed here. Without any kind
        // counted, neither bracket appears.
        if (open[0] == ',' && used < size)
            used += (size_t)snprintf(out + used, size - used, ")");
    }
    if (used == 0)
        snprintf(out, size, "none");
    if (used >= size)
        out[size - 1] = '\0';
    return out;
}
