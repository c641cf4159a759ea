// linklampd/connection_details.cpp: traffic counted across counter resets, the idle hang-up and
// session limit rules, and the paged details answer.
#include "linklampd/connection_details.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include "app/text_format.h"

namespace {

enum {
    // A details line beyond its name, at its longest: the tabs and line feed (7), "down" (4),
    // the seconds of an int64 (20), "hangup:" and ADDRESS:PORT (7 + 21), an address (15) and
    // two byte counts (20 each).
    DETAILS_LINE_EXTRA = 7 + 4 + 20 + 28 + 15 + 20 + 20,
    // "details PAGE/PAGES\n" at its longest: pages are at most MAX_CONNECTIONS.
    DETAILS_HEAD_MAX = 8 + 2 + 1 + 2 + 1
};

// The length of connection c's details line at its longest.
size_t longestLine(const ConnectionView *c) {
    return c->wireLength + DETAILS_LINE_EXTRA;
}

// Bytes a minute of bytes over spanMs (more than 0).
uint64_t perMinute(uint64_t bytes, int64_t spanMs) {
    return bytes * (uint64_t)60000 / (uint64_t)spanMs;
}

} // namespace

void trafficReset(TrafficCount *t) {
    memset(t, 0, sizeof *t);
}

void trafficSample(TrafficCount *t, uint64_t rx, uint64_t tx) {
    if (t->sampled) {
        t->rx += rx >= t->lastRx ? rx - t->lastRx : rx;
        t->tx += tx >= t->lastTx ? tx - t->lastTx : tx;
    }
    t->sampled = true;
    t->lastRx = rx;
    t->lastTx = tx;
}

void sessionWatchStart(SessionWatch *w, int64_t upMs, uint64_t bytes) {
    w->windowStartMs = upMs;
    w->windowStartBytes = bytes;
    w->quietSinceMs = upMs;
    w->retryAtMs = upMs;
}

SessionVerdict sessionWatchStep(SessionWatch *w, const SessionRules *rules, int64_t upMs,
                                uint64_t bytes, int64_t nowMs) {
    if (nowMs < w->windowStartMs) // never for a clock that ran back; start again from now
        sessionWatchStart(w, nowMs, bytes);
    SessionVerdict verdict = SESSION_KEEP;
    if (rules->maxSessionMs > 0 && nowMs - upMs >= rules->maxSessionMs)
        verdict = SESSION_TOO_LONG;
    if (rules->idleMs > 0) {
        int64_t window = rules->idleMs < IDLE_WINDOW_MS ? rules->idleMs : (int64_t)IDLE_WINDOW_MS;
        int64_t span = nowMs - w->windowStartMs;
        if (span >= window) {
            uint64_t carried = bytes >= w->windowStartBytes ? bytes - w->windowStartBytes : 0;
            if (perMinute(carried, span) >= rules->idleBelow)
                w->quietSinceMs = nowMs;
            w->windowStartMs = nowMs;
            w->windowStartBytes = bytes;
            if (verdict == SESSION_KEEP && nowMs - w->quietSinceMs >= rules->idleMs)
                verdict = SESSION_IDLE;
        }
    }
    if (verdict == SESSION_KEEP || nowMs < w->retryAtMs)
        return SESSION_KEEP;
    w->retryAtMs = nowMs + SESSION_RETRY_MS;
    return verdict;
}

int parseDurationText(const char *text, int64_t *outMs) {
    int64_t total = 0;
    const char *p = text;
    if (*p == '\0')
        return -1;
    while (*p != '\0') {
        if (*p < '0' || *p > '9')
            return -1;
        int64_t number = 0;
        while (*p >= '0' && *p <= '9') {
            number = number * 10 + (*p - '0');
            if (number > 1000000000)
                return -1;
            p++;
        }
        int64_t unit = *p == 's' ? 1000 : *p == 'm' ? 60000 : *p == 'h' ? 3600000 : 0;
        if (*p == 'd')
            unit = 86400000;
        if (unit == 0)
            return -1;
        p++;
        total += number * unit;
        if (total > (int64_t)1000000000 * 1000)
            return -1;
    }
    *outMs = total;
    return 0;
}

const char *changeCauseWord(ChangeCause cause) {
    switch (cause) {
    case CAUSE_START:
        return "start";
    case CAUSE_DIAL:
        return "dial";
    case CAUSE_HANGUP:
        return "hangup";
    case CAUSE_OWN:
        return "own";
    case CAUSE_RELOAD:
        return "reload";
    case CAUSE_IDLE:
        return "idle";
    case CAUSE_SESSION_LIMIT:
        return "session-limit";
    case CAUSE_COUNT:
        break;
    }
    return "own";
}

int detailsPageOf(const ConnectionView *views, int count, int i) {
    int page = 1;
    size_t used = DETAILS_HEAD_MAX;
    for (int k = 0; k < count; k++) {
        size_t need = longestLine(&views[k]);
        if (used + need > RECEIVE_LIMIT) {
            page++;
            used = DETAILS_HEAD_MAX;
        }
        used += need;
        if (k == i)
            return page;
    }
    return page;
}

int detailsPageCount(const ConnectionView *views, int count) {
    return count == 0 ? 1 : detailsPageOf(views, count, count - 1);
}

size_t formatDetailsLine(const ConnectionView *c, char *out, size_t size) {
    char cause[ADDRESS_TEXT_SIZE + 16], address[INET_ADDRSTRLEN] = "-", rx[24] = "-", tx[24] = "-";
    const char *word = changeCauseWord(c->cause);
    if (c->cause == CAUSE_DIAL || c->cause == CAUSE_HANGUP)
        formatText(cause, sizeof cause, "%s:%s", word, c->changeBy);
    else
        formatText(cause, sizeof cause, "%s", word);
    if (c->up && c->address != 0) {
        struct in_addr a;
        a.s_addr = c->address;
        inet_ntop(AF_INET, &a, address, sizeof address);
    }
    if (c->hasTraffic) {
        formatText(rx, sizeof rx, "%llu", (unsigned long long)c->rxBytes);
        formatText(tx, sizeof tx, "%llu", (unsigned long long)c->txBytes);
    }
    // The seconds of the wall clock, never negative: a clock set before 1970 shows 0.
    long long since = c->changedWallMs > 0 ? (long long)(c->changedWallMs / 1000) : 0;
    char numbers[160];
    int tail = formatText(numbers, sizeof numbers, "\t%s\t%lld\t%s\t%s\t%s\t%s\n",
                          c->up ? "up" : "down", since, cause, address, rx, tx);
    if (tail < 0 || c->wireLength + (size_t)tail > size)
        return 0;
    memcpy(out, c->wireName, c->wireLength);
    memcpy(out + c->wireLength, numbers, (size_t)tail);
    return c->wireLength + (size_t)tail;
}

size_t buildDetailsAnswer(const DecisionState *state, const Decision *decision, int64_t, char *out,
                          size_t size) {
    if (size > RECEIVE_LIMIT)
        size = RECEIVE_LIMIT;
    int pages = detailsPageCount(state->connections, state->connectionCount);
    // The page: 1 to pages, decimal, no leading zero, no sign.
    int page = 0;
    const char *text = decision->request.name;
    size_t length = decision->request.nameLength;
    if (length >= 1 && length <= 2 && text[0] >= '1' && text[0] <= '9') {
        page = text[0] - '0';
        if (length == 2)
            page = text[1] >= '0' && text[1] <= '9' ? page * 10 + (text[1] - '0') : 0;
        if (page > pages)
            page = 0;
    }
    int used = formatText(out, size, "%s%d/%d\n", DETAILS_REPLY_HEAD, page, pages);
    if (used < 0 || (size_t)used >= size)
        return 0;
    size_t at = (size_t)used;
    for (int i = 0; page > 0 && i < state->connectionCount; i++) {
        if (detailsPageOf(state->connections, state->connectionCount, i) != page)
            continue;
        size_t n = formatDetailsLine(&state->connections[i], out + at, size - at);
        if (n == 0)
            break;
        at += n;
    }
    return at;
}
