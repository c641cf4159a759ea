// tests/fuzz/history_answer_fuzz.cpp: fuzz target for the readers of the usage and history
// answers (client/history_view.h), the bytes a gateway, or anyone who answers in its place, sends.
//
// Input: one byte of choices (bit 0: a history answer, else usage; bits 1-2: the period;
// bit 3: a history request of one connection, "ISP"), one byte of the page or cursor asked for,
// then the answer itself, cut to what one receive keeps (1400 bytes).
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "client/history_view.h"
#include "tests/fuzz/fuzz_check.h"

static UsageView usage, usageAgain;
static HistoryView events, eventsAgain;

// True when text is terminated within size bytes.
static bool terminated(const char *text, size_t size) {
    return memchr(text, '\0', size) != NULL;
}

static void checkUsage(const char *reply, int count, UsagePeriod period, int page) {
    HistoryRead read = readUsageAnswer(reply, count, period, page, &usage);
    FUZZ_CHECK(read >= HISTORY_READ && read <= HISTORY_READ_NOT_THEM);
    FUZZ_CHECK(usage.count >= 0 && usage.count <= USAGE_PAGE_ROWS);
    if (read != HISTORY_READ) {
        FUZZ_CHECK(usage.count == 0 && usage.pages == 0 && !usage.flawed);
        return;
    }
    FUZZ_CHECK(usage.page == page && usage.period == period && usage.pages >= 0);
    // A record is as many lines as it has line feeds after the head, or fewer (flawed).
    const char *body = (const char *)memchr(reply, '\n', (size_t)count) + 1;
    int lines = 0;
    for (const char *p = body; p < reply + count; p++)
        lines += *p == '\n' ? 1 : 0;
    FUZZ_CHECK(usage.count <= lines);
    FUZZ_CHECK(usage.count == lines || usage.flawed);
    if (reply[count - 1] != '\n')
        FUZZ_CHECK(usage.flawed);
    // Each record, written again as the gateway writes it, reads back the same.
    char again[RECEIVE_LIMIT * 2];
    for (int k = 0; k < usage.count; k++) {
        const UsageRecord *r = &usage.records[k];
        FUZZ_CHECK(terminated(r->start, sizeof r->start) && r->online >= 0);
        FUZZ_CHECK((r->hasRx || r->rx == 0) && (r->hasTx || r->tx == 0));
        char rx[24] = "-", tx[24] = "-";
        if (r->hasRx)
            snprintf(rx, sizeof rx, "%llu", (unsigned long long)r->rx);
        if (r->hasTx)
            snprintf(tx, sizeof tx, "%llu", (unsigned long long)r->tx);
        int n = snprintf(again, sizeof again, "usage %c %d 1\n%s %lld %s %s\n", (char)period, page,
                         r->start, (long long)r->online, rx, tx);
        FUZZ_CHECK(readUsageAnswer(again, n, period, page, &usageAgain) == HISTORY_READ);
        FUZZ_CHECK(usageAgain.count == 1 && !usageAgain.flawed);
        const UsageRecord *b = &usageAgain.records[0];
        FUZZ_CHECK(strcmp(b->start, r->start) == 0 && b->online == r->online);
        FUZZ_CHECK(b->hasRx == r->hasRx && b->rx == r->rx && b->hasTx == r->hasTx &&
                   b->tx == r->tx);
    }
}

static void checkHistory(const char *reply, int count, int64_t before, const char *name) {
    HistoryRead read = readHistoryAnswer(reply, count, before, name, &events);
    FUZZ_CHECK(read >= HISTORY_READ && read <= HISTORY_READ_NOT_THEM);
    FUZZ_CHECK(events.count >= 0 && events.count <= EVENT_VIEW_MAX_EVENTS);
    if (read != HISTORY_READ) {
        FUZZ_CHECK(events.count == 0 && events.next == 0 && !events.flawed);
        return;
    }
    // Paging always goes back: a cursor of 0 ends it, any other is below the one asked.
    FUZZ_CHECK(events.next >= 0 && (before == 0 || events.next < before));
    if (reply[count - 1] != '\n')
        FUZZ_CHECK(events.flawed);
    char again[RECEIVE_LIMIT * 2];
    for (int k = 0; k < events.count; k++) {
        const HistoryEvent *e = &events.events[k];
        FUZZ_CHECK(terminated(e->time, sizeof e->time) && terminated(e->cause, sizeof e->cause));
        FUZZ_CHECK(terminated(e->wireName, sizeof e->wireName) && e->wireName[0] != '\0');
        FUZZ_CHECK(strchr(e->wireName, ' ') == NULL && strchr(e->wireName, '\n') == NULL);
        FUZZ_CHECK(name == NULL || strcmp(e->wireName, name) == 0);
        FUZZ_CHECK(strcmp(e->to, "up") == 0 || strcmp(e->to, "down") == 0);
        FUZZ_CHECK(e->hasRequester || e->requester[0] == '\0');
        int n =
            snprintf(again, sizeof again, "history 0\n%s %s %s %s %s %s\n", e->time, e->wireName,
                     e->from, e->to, e->hasRequester ? e->requester : "-", e->cause);
        FUZZ_CHECK(readHistoryAnswer(again, n, 0, name, &eventsAgain) == HISTORY_READ);
        FUZZ_CHECK(eventsAgain.count == 1 && !eventsAgain.flawed);
        FUZZ_CHECK(memcmp(&eventsAgain.events[0], e, sizeof *e) == 0);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    uint8_t choices = data[0], asked = data[1];
    static char reply[REPLY_BUFFER_SIZE];
    size_t length = size - 2 > RECEIVE_LIMIT ? RECEIVE_LIMIT : size - 2;
    memcpy(reply, data + 2, length);
    terminateReply(reply, (int)length);
    if (length == 0)
        return 0;
    if (choices & 1) {
        checkHistory(reply, (int)length, asked, (choices & 8) ? "ISP" : NULL);
    } else {
        static const UsagePeriod PERIODS[] = {USAGE_HOURS, USAGE_DAYS, USAGE_MONTHS, USAGE_DAYS};
        checkUsage(reply, (int)length, PERIODS[(choices >> 1) & 3], asked);
    }
    return 0;
}
