// client/details_view.cpp: reading the gateway's details answers.
#include "client/details_view.h"

#include <string.h>
#include <time.h>

#include "app/text_format.h"
#include "client/answer_fields.h"

namespace {

// The fields of a details line: NAME, STATE, SINCE, CAUSE, ADDRESS, RX, TX.
enum { FIELDS = 7 };

// True when the length bytes at text are a dotted IPv4 address: four numbers from 0 to 255.
bool isDotted(const char *text, size_t length) {
    int parts = 0;
    size_t at = 0;
    while (parts < 4) {
        size_t start = at;
        while (at < length && text[at] != '.')
            at++;
        uint64_t number;
        if (!readAnswerNumber(text + start, at - start, 255, &number))
            return false;
        parts++;
        if (at == length)
            break;
        at++; // the dot
    }
    return parts == 4 && at == length;
}

// Reads one line (without its line feed) into *e; false when it is no details line.
bool readLine(const char *line, size_t length, DetailsEntry *e) {
    const char *field[FIELDS];
    size_t size[FIELDS];
    int n = 0;
    size_t start = 0;
    for (size_t i = 0; i <= length; i++) {
        if (i < length && line[i] != '\t')
            continue;
        if (n == FIELDS)
            return false;
        field[n] = line + start;
        size[n] = i - start;
        n++;
        start = i + 1;
    }
    if (n != FIELDS || size[0] == 0 || size[0] >= WIRE_NAME_SIZE)
        return false;
    memset(e, 0, sizeof *e);
    memcpy(e->wireName, field[0], size[0]);
    if (memchr(e->wireName, '\0', size[0]) != NULL)
        return false;
    if (size[1] == 2 && memcmp(field[1], "up", 2) == 0)
        e->up = true;
    else if (!(size[1] == 4 && memcmp(field[1], "down", 4) == 0))
        return false;
    uint64_t since;
    if (!readAnswerNumber(field[2], size[2], (uint64_t)INT64_MAX, &since))
        return false;
    e->since = (int64_t)since;
    if (!isAnswerWord(field[3], size[3]) || size[3] >= sizeof e->cause)
        return false;
    memcpy(e->cause, field[3], size[3]);
    if (!(size[4] == 1 && field[4][0] == '-')) {
        if (!isDotted(field[4], size[4]))
            return false;
        memcpy(e->address, field[4], size[4]);
        e->hasAddress = true;
    }
    return readAnswerCount(field[5], size[5], &e->hasRx, &e->rx) &&
           readAnswerCount(field[6], size[6], &e->hasTx, &e->tx);
}

// Adds e to view, in place of an entry of its name; false when there is no room.
bool addEntry(DetailsView *view, const DetailsEntry *e) {
    for (int i = 0; i < view->count; i++)
        if (strcmp(view->entries[i].wireName, e->wireName) == 0) {
            view->entries[i] = *e;
            return true;
        }
    if (view->count >= DETAILS_MAX_ENTRIES)
        return false;
    view->entries[view->count++] = *e;
    return true;
}

} // namespace

void clearDetails(DetailsView *view) {
    view->pages = 0;
    view->count = 0;
    view->flawed = false;
}

void formatDetailsRequest(int page, char *out, size_t size) {
    (void)formatText(out, size, "%s%d", DETAILS_WORD, page);
}

DetailsRead readDetailsAnswer(const char *reply, int count, int page, DetailsView *view) {
    size_t headLength = strlen(DETAILS_REPLY_HEAD);
    if (count < 0 || (size_t)count < headLength ||
        memcmp(reply, DETAILS_REPLY_HEAD, headLength) != 0)
        return DETAILS_NOT_THEM;
    const char *end = reply + count;
    const char *feed = (const char *)memchr(reply, '\n', (size_t)count);
    if (feed == NULL)
        return DETAILS_NOT_THEM;
    // The head: PAGE/PAGES, each a number of one or two digits.
    const char *head = reply + headLength;
    const char *slash = (const char *)memchr(head, '/', (size_t)(feed - head));
    uint64_t got, pages;
    if (slash == NULL || !readAnswerNumber(head, (size_t)(slash - head), DETAILS_MAX_PAGES, &got) ||
        !readAnswerNumber(slash + 1, (size_t)(feed - slash - 1), DETAILS_MAX_PAGES, &pages) ||
        pages == 0)
        return DETAILS_NOT_THEM;
    if ((int)got != page || page < 1)
        return DETAILS_NO_PAGE;
    if (view->pages == 0)
        view->pages = (int)pages;
    const char *line = feed + 1;
    while (line < end) {
        const char *next = (const char *)memchr(line, '\n', (size_t)(end - line));
        if (next == NULL) { // cut: the text after the last line feed is no line
            view->flawed = true;
            break;
        }
        DetailsEntry e;
        if (!readLine(line, (size_t)(next - line), &e) || !addEntry(view, &e))
            view->flawed = true;
        line = next + 1;
    }
    return DETAILS_READ;
}

const DetailsEntry *findDetails(const DetailsView *view, const char *wireName) {
    for (int i = 0; i < view->count; i++)
        if (strcmp(view->entries[i].wireName, wireName) == 0)
            return &view->entries[i];
    return NULL;
}

void formatDetailsTime(int64_t seconds, char *out, size_t size) {
    time_t t = (time_t)seconds;
    struct tm utc;
    bool shown = false;
    if ((int64_t)t == seconds) {
#if defined(_WIN32)
        const struct tm *got = gmtime(&t); // the Windows runtime keeps it per thread
        if (got != NULL)
            utc = *got;
        shown = got != NULL;
#else
        shown = gmtime_r(&t, &utc) != NULL;
#endif
    }
    if (!shown || strftime(out, size, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0)
        (void)formatText(out, size, "%lld", (long long)seconds);
}
