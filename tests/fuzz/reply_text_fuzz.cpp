// tests/fuzz/reply_text_fuzz.cpp: fuzz target for reply datagrams: their termination, the
// entries of the connections text, the names taken from them as the window takes them, the
// requests made of those names, and the poller's connection list.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "app/monitor_state.h"
#include "net/exchange.h"
#include "net/poller.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/poller_effects_record.h"
#include "tests/support/test_state.h"

enum { MAX_DATAGRAM = 1500 };

static bool isWhite(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The name rule written out again over std::string, as the oracle: the entry is cut to what
// the buffer holds, spaces become 0xA0; an entry starting with '<' followed by a non-empty run
// of non-white characters is active and its name is that run up to its first '>'; any other
// entry is idle and its name is the whole (cut) entry.
static bool referenceName(const std::string &entry, size_t nameSize, std::string *name) {
    std::string wire = entry.substr(0, nameSize - 1);
    for (char &c : wire)
        if (c == ' ')
            c = (char)0xA0;
    *name = wire;
    if (wire.empty() || wire[0] != '<')
        return false;
    size_t start = 1;
    while (start < wire.size() && isWhite((unsigned char)wire[start]))
        start++;
    size_t end = start;
    while (end < wire.size() && !isWhite((unsigned char)wire[end]))
        end++;
    if (end == start)
        return false;
    std::string run = wire.substr(start, end - start);
    size_t close = run.find('>');
    if (close != std::string::npos)
        run.resize(close);
    *name = run;
    return true;
}

static size_t countChar(const char *text, size_t length, char c) {
    size_t n = 0;
    for (size_t i = 0; i < length; i++)
        n += text[i] == c;
    return n;
}

// A taken name in a buffer of nameSize bytes: terminated inside it, no real space, and for an
// active entry no white space and no '>'.
static void checkNameShape(const char *name, size_t nameSize, bool active) {
    size_t n = strnlen(name, nameSize);
    FUZZ_CHECK(n < nameSize);
    FUZZ_CHECK(memchr(name, ' ', n) == NULL);
    if (active)
        for (size_t i = 0; i < n; i++)
            FUZZ_CHECK(!isWhite((unsigned char)name[i]) && name[i] != '>');
}

// One entry as the window sees it: the list hands back the whole entry, and the name is taken
// into the 256-byte selection; then the requests and the status text made from it. The buffers
// are arrays of exactly the sizes the program uses, so that the sanitizer catches any write
// past them.
static void checkEntry(const char *entry, size_t length, size_t index) {
    std::string text(entry, length);

    char name[CONNECTION_NAME_SIZE];
    memset(name, 'Q', sizeof name);
    bool active = takeConnectionName(text.c_str(), name, sizeof name);
    checkNameShape(name, sizeof name, active);
    std::string expected;
    bool expectedActive = referenceName(text, sizeof name, &expected);
    FUZZ_CHECK(active == expectedActive);
    FUZZ_CHECK(expected == name);
    std::string wire = text.substr(0, sizeof name - 1);
    for (char &c : wire)
        if (c == ' ')
            c = (char)0xA0;
    if (!active)
        FUZZ_CHECK(wire == name);
    else
        FUZZ_CHECK(wire[0] == '<' && wire.find(name, 1) != std::string::npos);

    // The requests: one real space, after the word, and the name whole.
    size_t nameLength = strlen(name);
    char request[PENDING_COMMAND_SIZE];
    int n = formatRequest(request, sizeof request, NAMED_DIAL, name);
    FUZZ_CHECK((size_t)n == 5 + nameLength && strlen(request) == (size_t)n);
    FUZZ_CHECK(memcmp(request, "dial ", 5) == 0 && strcmp(request + 5, name) == 0);
    FUZZ_CHECK(countChar(request, (size_t)n, ' ') == 1);
    n = formatRequest(request, sizeof request, NAMED_HANGUP, name);
    FUZZ_CHECK((size_t)n == 7 + nameLength && strlen(request) == (size_t)n);
    FUZZ_CHECK(memcmp(request, "hangup ", 7) == 0 && strcmp(request + 7, name) == 0);
    FUZZ_CHECK(countChar(request, (size_t)n, ' ') == 1);

    // The busy status line shows the request, cut to 255 characters.
    char status[STATUS_TEXT_SIZE];
    int kept = formatStatusText(status, "Sent command: %s", request);
    size_t full = 14 + (size_t)n;
    FUZZ_CHECK((size_t)kept == (full < STATUS_TEXT_SIZE ? full : STATUS_TEXT_SIZE - 1));
    FUZZ_CHECK(strlen(status) == (size_t)kept);
    FUZZ_CHECK(memcmp(status, "Sent command: ", 14) == 0);
    FUZZ_CHECK(memcmp(status + 14, request, (size_t)kept - 14) == 0);

    // Small buffers: a size of 0 writes nothing; any other size keeps the name inside it, and
    // nothing past the size is written. The first entry tries the smallest sizes, every entry
    // one more size chosen by its length and place.
    enum { SMALL_MAX = 62 };
    size_t sizes[] = {1 + (length * 7 + index) % (SMALL_MAX - 1), 0, 1, 2};
    for (size_t k = 0; k < (index == 0 ? 4u : 1u); k++) {
        size_t size = sizes[k];
        char small[SMALL_MAX];
        memset(small, 'Q', sizeof small);
        bool smallActive = takeConnectionName(text.c_str(), small, size);
        if (size == 0) {
            FUZZ_CHECK(!smallActive);
        } else {
            checkNameShape(small, size, smallActive);
            std::string cut;
            FUZZ_CHECK(smallActive == referenceName(text, size, &cut));
            FUZZ_CHECK(cut == small);
        }
        for (size_t i = size; i < sizeof small; i++)
            FUZZ_CHECK(small[i] == 'Q');
        size_t copied = copyText(small, size, text.c_str());
        if (size > 0) {
            FUZZ_CHECK(copied == (length < size - 1 ? length : size - 1));
            FUZZ_CHECK(strlen(small) == copied && memcmp(small, entry, copied) == 0);
        } else {
            FUZZ_CHECK(copied == 0 && small[0] == 'Q');
        }
        for (size_t i = size; i < sizeof small; i++)
            FUZZ_CHECK(small[i] == 'Q');
    }
}

// Walks the entries of text (textLength characters): contiguous, each ended by a line feed
// inside the text, none containing one, as many as the text has line feeds.
static size_t checkEntries(const char *text, size_t textLength) {
    size_t offset = 0;
    size_t start = 0;
    size_t count = 0;
    const char *entry;
    size_t length;
    while (nextEntry(text, &offset, &entry, &length)) {
        FUZZ_CHECK(entry == text + start);
        FUZZ_CHECK(start + length < textLength);
        FUZZ_CHECK(entry[length] == '\n' && memchr(entry, '\n', length) == NULL);
        FUZZ_CHECK(offset == start + length + 1);
        start = offset;
        count++;
        FUZZ_CHECK(count <= textLength);
        checkEntry(entry, length, count - 1);
    }
    FUZZ_CHECK(strchr(text + start, '\n') == NULL);
    FUZZ_CHECK(count == countChar(text, textLength, '\n'));
    return count;
}

// The poller's list update: cleared, buttons disabled, then one addition per entry, in order,
// each without its line feed; an unchanged non-empty text changes nothing.
static void checkListUpdate(const char *text, size_t entries) {
    clearRecordedEffects();
    updateConnectionList(text);
    std::vector<RecordedEffect> effects = recordedEffects();
    FUZZ_CHECK(effects.size() == 2 + entries);
    FUZZ_CHECK(effects[0].kind == "clear" && effects[1].kind == "disable");
    size_t offset = 0;
    const char *entry;
    size_t length;
    for (size_t i = 2; i < effects.size(); i++) {
        FUZZ_CHECK(effects[i].kind == "add");
        FUZZ_CHECK(effects[i].text.find('\n') == std::string::npos);
        FUZZ_CHECK(nextEntry(text, &offset, &entry, &length));
        FUZZ_CHECK(effects[i].text == std::string(entry, length));
    }
    FUZZ_CHECK(strcmp(monitor.lastConnectionsText, text) == 0);

    clearRecordedEffects();
    updateConnectionList(text);
    effects = recordedEffects();
    FUZZ_CHECK(effects.size() == (text[0] != '\0' ? 0 : 2));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > MAX_DATAGRAM)
        return 0;
    resetMonitorForTest();

    // What sReadT keeps of the datagram, in a buffer of exactly the reply's size so that any
    // read past it is caught.
    size_t kept = size < RECEIVE_LIMIT ? size : RECEIVE_LIMIT;
    char *reply = (char *)malloc(REPLY_BUFFER_SIZE);
    memset(reply, 'Z', REPLY_BUFFER_SIZE);
    memcpy(reply, data, kept);
    terminateReply(reply, (int)size);
    size_t replyLength = strlen(reply);
    const void *nul = memchr(data, 0, kept);
    FUZZ_CHECK(replyLength == (nul ? (size_t)((const uint8_t *)nul - data) : kept));
    FUZZ_CHECK(replyLength <= RECEIVE_LIMIT);

    // The connections text follows the status byte (the poller reads it after '0' and '1').
    const char *text = replyLength > 0 ? reply + 1 : reply;
    size_t textLength = strlen(text);
    FUZZ_CHECK(textLength < CONNECTIONS_TEXT_SIZE);
    size_t entries = checkEntries(text, textLength);
    checkListUpdate(text, entries);
    if (textLength > 0)
        checkListUpdate(text + 1, countChar(text + 1, textLength - 1, '\n'));
    free(reply);
    return 0;
}
