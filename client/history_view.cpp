// client/history_view.cpp: the usage and history requests, and reading their answers.
#include "client/history_view.h"

#include <string.h>

#include "app/text_format.h"
#include "client/answer_fields.h"

namespace {

enum { NAME_MOST = WIRE_NAME_SIZE - 1 };

// True when the length bytes at text follow pattern: 'd' a digit, 's' a sign ('+' or '-'),
// any other byte itself.
bool hasForm(const char *text, size_t length, const char *pattern) {
    if (length != strlen(pattern))
        return false;
    for (size_t i = 0; i < length; i++) {
        char p = pattern[i], c = text[i];
        bool ok = p == 'd' ? c >= '0' && c <= '9' : p == 's' ? c == '+' || c == '-' : c == p;
        if (!ok)
            return false;
    }
    return true;
}

// True when the length bytes at text can be a name as it travels: 1 to 255 bytes, none of them
// a space, a control character or DEL (bytes past ASCII are the gateway's code page).
bool isWireName(const char *text, size_t length) {
    if (length == 0 || length > NAME_MOST)
        return false;
    for (size_t i = 0; i < length; i++)
        if ((unsigned char)text[i] <= 0x20 || (unsigned char)text[i] == 0x7F)
            return false;
    return true;
}

// True when the length bytes at text are printable ASCII, spaces among them, none at either end.
bool isPhrase(const char *text, size_t length) {
    if (length == 0 || text[0] == ' ' || text[length - 1] == ' ')
        return false;
    for (size_t i = 0; i < length; i++)
        if ((unsigned char)text[i] < 0x20 || (unsigned char)text[i] >= 0x7F)
            return false;
    return true;
}

// Copies length bytes of text into out (size bytes) when they fit with the NUL.
bool copyField(char *out, size_t size, const char *text, size_t length) {
    if (length >= size)
        return false;
    memcpy(out, text, length);
    out[length] = '\0';
    return true;
}

// Splits the length bytes at line at single spaces into at most most fields (the last takes
// the rest of the line when rest); returns the number, or -1 for an empty field.
int splitFields(const char *line, size_t length, int most, bool rest, const char **field,
                size_t *size) {
    int n = 0;
    size_t start = 0;
    for (size_t i = 0; i <= length; i++) {
        bool last = rest && n == most - 1;
        if (i < length && (line[i] != ' ' || last))
            continue;
        if (n == most || i == start)
            return -1;
        field[n] = line + start;
        size[n] = i - start;
        n++;
        start = i + 1;
    }
    return n;
}

// Reads one usage line (without its line feed) of period into *r; false when it is none.
bool readUsageLine(const char *line, size_t length, UsagePeriod period, UsageRecord *r) {
    const char *field[4];
    size_t size[4];
    if (splitFields(line, length, 4, false, field, size) != 4)
        return false;
    memset(r, 0, sizeof *r);
    // Hours to the minute with the offset from UTC, days and months their first day.
    const char *form = period == USAGE_HOURS ? "dddd-dd-ddTdd:ddsdddd" : "dddd-dd-dd";
    if (!hasForm(field[0], size[0], form) ||
        !copyField(r->start, sizeof r->start, field[0], size[0]))
        return false;
    uint64_t online;
    if (!readAnswerNumber(field[1], size[1], (uint64_t)INT64_MAX, &online))
        return false;
    r->online = (int64_t)online;
    return readAnswerCount(field[2], size[2], &r->hasRx, &r->rx) &&
           readAnswerCount(field[3], size[3], &r->hasTx, &r->tx);
}

// Reads one history line into *e; false when it is none.
bool readEventLine(const char *line, size_t length, HistoryEvent *e) {
    const char *field[6];
    size_t size[6];
    if (splitFields(line, length, 6, true, field, size) != 6)
        return false;
    memset(e, 0, sizeof *e);
    if (!hasForm(field[0], size[0], "dddd-dd-ddTdd:dd:ddsdddd") ||
        !copyField(e->time, sizeof e->time, field[0], size[0]))
        return false;
    if (!isWireName(field[1], size[1]) ||
        !copyField(e->wireName, sizeof e->wireName, field[1], size[1]))
        return false;
    bool fromKnown = (size[2] == 4 && memcmp(field[2], "none", 4) == 0) ||
                     (size[2] == 4 && memcmp(field[2], "down", 4) == 0) ||
                     (size[2] == 2 && memcmp(field[2], "up", 2) == 0);
    bool toKnown = (size[3] == 4 && memcmp(field[3], "down", 4) == 0) ||
                   (size[3] == 2 && memcmp(field[3], "up", 2) == 0);
    if (!fromKnown || !toKnown)
        return false;
    copyField(e->from, sizeof e->from, field[2], size[2]);
    copyField(e->to, sizeof e->to, field[3], size[3]);
    if (!(size[4] == 1 && field[4][0] == '-')) {
        if (!isAnswerWord(field[4], size[4]) ||
            !copyField(e->requester, sizeof e->requester, field[4], size[4]))
            return false;
        e->hasRequester = true;
    }
    return isPhrase(field[5], size[5]) && copyField(e->cause, sizeof e->cause, field[5], size[5]);
}

// True when the reply is the fixed answer text (its length and bytes).
bool isAnswer(const char *reply, int count, const char *text) {
    size_t length = strlen(text);
    return (size_t)count == length && memcmp(reply, text, length) == 0;
}

// The first line of a reply of count bytes that begins with head: *line and *length get what
// follows head up to the line feed, *body what follows the line feed. False when the reply does
// not begin with head or has no line feed.
bool headLine(const char *reply, int count, const char *head, const char **line, size_t *length,
              const char **body) {
    size_t headLength = strlen(head);
    if (count < 0 || (size_t)count < headLength || memcmp(reply, head, headLength) != 0)
        return false;
    const char *feed = (const char *)memchr(reply, '\n', (size_t)count);
    if (feed == NULL)
        return false;
    *line = reply + headLength;
    *length = (size_t)(feed - *line);
    *body = feed + 1;
    return true;
}

// The number of decimal digits of value (at least 1).
size_t digitsOf(uint64_t value) {
    size_t n = 1;
    while (value >= 10u) {
        value /= 10u;
        n++;
    }
    return n;
}

// Checks that a request of n characters formatted into out (size bytes) is the needed length,
// not cut short; empties out and returns -1 when it was cut.
int keptWhole(int n, size_t needed, char *out, size_t size) {
    if (n < 0 || (size_t)n != needed) {
        if (size > 0)
            out[0] = '\0';
        return -1;
    }
    return n;
}

} // namespace

int formatUsageRequest(UsagePeriod period, int page, const char *wireName, char *out, size_t size) {
    if (size > 0)
        out[0] = '\0';
    size_t length = wireName != NULL ? strlen(wireName) : 0;
    bool known = period == USAGE_HOURS || period == USAGE_DAYS || period == USAGE_MONTHS;
    if (!known || page < 0 || page > USAGE_VIEW_MOST_PAGE || !isWireName(wireName, length))
        return -1;
    int n = formatText(out, size, "%s%c %d %s", USAGE_WORD, (char)period, page, wireName);
    return keptWhole(n, strlen(USAGE_WORD) + 2 + digitsOf((uint64_t)page) + 1 + length, out, size);
}

HistoryRead readUsageAnswer(const char *reply, int count, UsagePeriod period, int page,
                            UsageView *view) {
    memset(view, 0, sizeof *view);
    view->period = period;
    if (isAnswer(reply, count, USAGE_OFF))
        return HISTORY_READ_OFF;
    if (isAnswer(reply, count, "usage ?\n"))
        return HISTORY_READ_REFUSED;
    const char *head, *line;
    size_t length;
    if (!headLine(reply, count, USAGE_WORD, &head, &length, &line))
        return HISTORY_READ_NOT_THEM;
    // The head: "P PAGE PAGES".
    const char *field[3];
    size_t size[3];
    uint64_t got, pages;
    if (splitFields(head, length, 3, false, field, size) != 3 || size[0] != 1 ||
        (field[0][0] != USAGE_HOURS && field[0][0] != USAGE_DAYS && field[0][0] != USAGE_MONTHS) ||
        !readAnswerNumber(field[1], size[1], USAGE_VIEW_MOST_PAGE, &got) ||
        !readAnswerNumber(field[2], size[2], (uint64_t)INT32_MAX, &pages))
        return HISTORY_READ_NOT_THEM;
    if (field[0][0] != (char)period || (int)got != page)
        return HISTORY_READ_NO_PAGE;
    view->page = page;
    view->pages = (int)pages;
    const char *end = reply + count;
    while (line < end) {
        const char *next = (const char *)memchr(line, '\n', (size_t)(end - line));
        if (next == NULL) { // cut: the text after the last line feed is no line
            view->flawed = true;
            break;
        }
        UsageRecord r;
        if (view->count < USAGE_PAGE_ROWS && readUsageLine(line, (size_t)(next - line), period, &r))
            view->records[view->count++] = r;
        else
            view->flawed = true;
        line = next + 1;
    }
    return HISTORY_READ;
}

int formatHistoryRequest(int64_t before, const char *wireName, char *out, size_t size) {
    if (size > 0)
        out[0] = '\0';
    size_t length = wireName != NULL ? strlen(wireName) : 0;
    if (before < 0 || (length > 0 && !isWireName(wireName, length)))
        return -1;
    int n = length > 0
                ? formatText(out, size, "%s%lld %s", HISTORY_WORD, (long long)before, wireName)
                : formatText(out, size, "%s%lld", HISTORY_WORD, (long long)before);
    size_t needed =
        strlen(HISTORY_WORD) + digitsOf((uint64_t)before) + (length > 0 ? 1 + length : 0);
    return keptWhole(n, needed, out, size);
}

HistoryRead readHistoryAnswer(const char *reply, int count, int64_t before, const char *wireName,
                              HistoryView *view) {
    memset(view, 0, sizeof *view);
    if (isAnswer(reply, count, HISTORY_OFF))
        return HISTORY_READ_OFF;
    if (isAnswer(reply, count, "history ?\n"))
        return HISTORY_READ_REFUSED;
    const char *head, *line;
    size_t length;
    uint64_t next;
    if (!headLine(reply, count, HISTORY_WORD, &head, &length, &line) ||
        !readAnswerNumber(head, length, (uint64_t)INT64_MAX, &next))
        return HISTORY_READ_NOT_THEM;
    if (before > 0 && (int64_t)next >= before)
        return HISTORY_READ_NO_PAGE;
    view->next = (int64_t)next;
    bool named = wireName != NULL && wireName[0] != '\0';
    const char *end = reply + count;
    while (line < end) {
        const char *feed = (const char *)memchr(line, '\n', (size_t)(end - line));
        if (feed == NULL) {
            view->flawed = true;
            break;
        }
        HistoryEvent e;
        if (view->count < EVENT_VIEW_MAX_EVENTS && readEventLine(line, (size_t)(feed - line), &e) &&
            (!named || strcmp(e.wireName, wireName) == 0))
            view->events[view->count++] = e;
        else
            view->flawed = true;
        line = feed + 1;
    }
    return HISTORY_READ;
}
