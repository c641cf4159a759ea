// linklampd/history_answers.cpp: the pages of usage records and state changes for status
// clients, each whole in one datagram.
#include "linklampd/history_answers.h"

#include <string.h>

#include "app/text_format.h"
#include "linklampd/history_service.h"
#include "linklampd/request_decision.h"

namespace {

enum { MOST_PAGE = 9999, EVENTS_LOOKED_AT = 40 };

// Reads a decimal number of at most 10 digits at text (length bytes) into *value; returns the
// digits read (0: none).
size_t readNumber(const char *text, size_t length, int64_t *value) {
    size_t n = 0;
    *value = 0;
    while (n < length && n < 10 && text[n] >= '0' && text[n] <= '9')
        *value = *value * 10 + (text[n++] - '0');
    return n;
}

// Appends length bytes of text at *used when they fit below size; returns whether they did.
bool append(char *out, size_t size, size_t *used, const char *text, size_t length) {
    if (*used + length > size)
        return false;
    memcpy(out + *used, text, length);
    *used += length;
    return true;
}

// Copies a fixed answer into out; its length.
size_t fixed(const char *text, char *out, size_t size) {
    size_t used = 0;
    append(out, size, &used, text, strlen(text));
    return used;
}

// The last answer given, for the same request while the store is unchanged.
struct AnswerCache {
    bool valid;
    const void *word; // the row's word
    uint64_t generation;
    uint64_t unwritten; // historyUnwrittenStamp() of the answer
    char request[RECEIVE_LIMIT];
    size_t requestLength;
    char text[RECEIVE_LIMIT];
    size_t length;
};
AnswerCache cache;

typedef size_t (*AnswerFormatter)(HistoryStore *h, const char *name, size_t nameLength, char *out,
                                  size_t size);

// The answer of formatter to the decision's request, from the cache when it was the last one.
size_t cachedAnswer(const Decision *d, AnswerFormatter formatter, char *out, size_t size) {
    if (size > RECEIVE_LIMIT)
        size = RECEIVE_LIMIT;
    const char *name = d->request.name;
    size_t length = d->request.nameLength;
    bool hit = cache.valid && cache.word == d->request.row->word &&
               cache.generation == history.generation &&
               cache.unwritten == historyUnwrittenStamp() && cache.requestLength == length &&
               memcmp(cache.request, name, length) == 0 && cache.length <= size;
    if (!hit) {
        cache.length = formatter(&history, name, length, cache.text, sizeof cache.text);
        cache.valid = length <= sizeof cache.request;
        cache.word = d->request.row->word;
        cache.generation = history.generation;
        cache.unwritten = historyUnwrittenStamp();
        cache.requestLength = length;
        if (cache.valid)
            memcpy(cache.request, name, length);
    }
    size_t n = cache.length <= size ? cache.length : 0;
    memcpy(out, cache.text, n);
    return n;
}

// True when the change c (not written yet) is row r of the database: written meanwhile.
bool isRow(const HeldChange *c, const char *label, const EventRow *r) {
    return strcmp(label, r->label) == 0 && strlen(r->wireName) == c->wireLength &&
           memcmp(r->wireName, c->wireName, c->wireLength) == 0 && strcmp(c->from, r->from) == 0 &&
           strcmp(c->to, r->to) == 0 && strcmp(c->cause, r->cause) == 0;
}

// Appends the line of one change to body below limit; whether it fit.
bool appendChange(char *body, size_t limit, size_t *used, const char *label, const char *wireName,
                  const char *from, const char *to, const char *requester, const char *cause) {
    char line[RECEIVE_LIMIT];
    int length = formatText(line, sizeof line, "%s %s %s %s %s %s\n", label, wireName, from, to,
                            requester[0] != '\0' ? requester : "-", cause);
    return length >= 0 && append(body, limit, used, line, (size_t)length);
}

} // namespace

size_t formatUsageAnswer(HistoryStore *h, const char *name, size_t nameLength, char *out,
                         size_t size) {
    if (size > RECEIVE_LIMIT)
        size = RECEIVE_LIMIT;
    if (h->db == NULL)
        return fixed(USAGE_OFF, out, size);
    // "P PAGE NAME"
    int64_t page = 0;
    size_t digits = nameLength >= 2 ? readNumber(name + 2, nameLength - 2, &page) : 0;
    char p = nameLength >= 2 ? name[0] : '\0';
    HistoryPeriod period = p == 'h' ? PERIOD_HOUR : p == 'd' ? PERIOD_DAY : PERIOD_MONTH;
    size_t nameAt = 2 + digits + 1;
    if ((p != 'h' && p != 'd' && p != 'm') || name[1] != ' ' || digits == 0 || page > MOST_PAGE ||
        nameAt > nameLength || name[nameAt - 1] != ' ' || nameAt == nameLength)
        return fixed("usage ?\n", out, size);
    UsageRow rows[USAGE_PAGE_ROWS];
    int total = 0;
    int n = historyUsageRows(h, period, name + nameAt, nameLength - nameAt,
                             (int)page * USAGE_PAGE_ROWS, rows, USAGE_PAGE_ROWS, &total);
    if (n < 0)
        return fixed(USAGE_OFF, out, size);
    int pages = (total + USAGE_PAGE_ROWS - 1) / USAGE_PAGE_ROWS;
    char line[128];
    int length = formatText(line, sizeof line, "usage %c %d %d\n", p, (int)page, pages);
    size_t used = 0;
    if (length < 0 || !append(out, size, &used, line, (size_t)length))
        return 0;
    for (int k = 0; k < n; k++) {
        const UsageRow *r = &rows[k];
        if (r->counted)
            length = formatText(line, sizeof line, "%s %lld %llu %llu\n", r->label,
                                (long long)(r->onlineMs / 1000), (unsigned long long)r->rxBytes,
                                (unsigned long long)r->txBytes);
        else
            length = formatText(line, sizeof line, "%s %lld - -\n", r->label,
                                (long long)(r->onlineMs / 1000));
        if (length < 0 || !append(out, size, &used, line, (size_t)length))
            break; // not reached: a page of the longest lines fits
    }
    return used;
}

size_t formatHistoryAnswer(HistoryStore *h, const char *name, size_t nameLength, char *out,
                           size_t size) {
    if (size > RECEIVE_LIMIT)
        size = RECEIVE_LIMIT;
    if (h->db == NULL)
        return fixed(HISTORY_OFF, out, size);
    // "BEFORE" or "BEFORE NAME"
    int64_t before = 0;
    size_t digits = readNumber(name, nameLength, &before);
    bool named = digits < nameLength;
    if (digits == 0 || (named && (name[digits] != ' ' || digits + 1 == nameLength)))
        return fixed("history ?\n", out, size);
    const char *connection = named ? name + digits + 1 : "";
    size_t connectionLength = named ? nameLength - digits - 1 : 0;
    static EventRow rows[EVENTS_LOOKED_AT + 1];
    int n = historyEventRows(h, before, connection, connectionLength, rows, EVENTS_LOOKED_AT + 1);
    if (n < 0)
        return fixed(HISTORY_OFF, out, size);
    // The head is written last, once the cursor is known; room for the longest is kept.
    enum { HEAD_ROOM = 20 };
    static char body[RECEIVE_LIMIT];
    size_t used = 0;
    // The newest page begins with the changes not written yet (newest first), but for those
    // the database has by now.
    bool full = false;
    if (before == 0) {
        const HeldChange *held[HISTORY_PENDING_EVENTS];
        int count = historyUnwritten(held, HISTORY_PENDING_EVENTS);
        for (int k = 0; k < count && !full; k++) {
            const HeldChange *c = held[k];
            if (named && (c->wireLength != connectionLength ||
                          memcmp(c->wireName, connection, connectionLength) != 0))
                continue;
            char label[HISTORY_LABEL_SIZE];
            historyChangeLabel(c->wallMs, label, sizeof label);
            bool written = false;
            for (int i = 0; i < n && !written; i++)
                written = isRow(c, label, &rows[i]);
            full = !written && !appendChange(body, size - HEAD_ROOM, &used, label, c->wireName,
                                             c->from, c->to, c->requester, c->cause);
        }
    }
    int shown = 0;
    for (; !full && shown < n && shown < EVENTS_LOOKED_AT; shown++) {
        const EventRow *r = &rows[shown];
        if (!appendChange(body, size - HEAD_ROOM, &used, r->label, r->wireName, r->from, r->to,
                          r->requester, r->cause))
            break;
    }
    // The next page: older than the last row shown, or all the database has when none was.
    int64_t next = shown < n ? (shown > 0 ? rows[shown - 1].id : rows[0].id + 1) : 0;
    char head[HEAD_ROOM + 1];
    int headLength = formatText(head, sizeof head, "history %lld\n", (long long)next);
    size_t total = 0;
    if (headLength < 0 || !append(out, size, &total, head, (size_t)headLength))
        return 0;
    append(out, size, &total, body, used);
    return total;
}

size_t buildUsageAnswer(const DecisionState *, const Decision *decision, int64_t, char *out,
                        size_t size) {
    return cachedAnswer(decision, formatUsageAnswer, out, size);
}

size_t buildHistoryAnswer(const DecisionState *, const Decision *decision, int64_t, char *out,
                          size_t size) {
    return cachedAnswer(decision, formatHistoryAnswer, out, size);
}
