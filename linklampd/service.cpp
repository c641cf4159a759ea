// linklampd/service.cpp: reading requests, deciding on them and building replies. Names are
// compared as they travel (spaces as 0xA0) and read back with the client's own rules.
#include "linklampd/service.h"

#include <arpa/inet.h>
#include <string.h>

#include "app/text_rules.h"
#include "net/exchange.h"

// True when the length bytes of text begin with word.
static bool startsWith(const unsigned char *text, size_t length, const char *word) {
    size_t n = strlen(word);
    // A text equal to the word also passes, which leaves an empty name after it.
    return length >= n && memcmp(text, word, n) == 0;
}

// Starts out as malformed and changes the kind only once a request word matches, so each early
// return needs to set just the reason. On success the name points into data, which must outlive
// the Request.
void parseRequest(const unsigned char *data, size_t length, Request *out) {
    out->kind = REQUEST_MALFORMED;
    out->malformed = MALFORMED_NONE;
    out->name = NULL;
    out->nameLength = 0;
    if (length == 0) {
        out->malformed = MALFORMED_EMPTY;
        return;
    }
    // Must come before the memchr below: data holds at most RECEIVE_LIMIT bytes while length is
    // the full datagram size, so a larger length would scan past the buffer.
    if (length > RECEIVE_LIMIT) {
        out->malformed = MALFORMED_OVERSIZE;
        return;
    }
    const unsigned char *nul = (const unsigned char *)memchr(data, 0, length);
    if (nul == NULL) {
        out->malformed = MALFORMED_NO_NUL;
        return;
    }
    size_t textLength = (size_t)(nul - data);
    // The first NUL has to be the last byte: in a 5-byte datagram a NUL at index 4 passes, one at
    // index 3 gives textLength 3 instead of 4 and is refused.
    if (textLength != length - 1) {
        out->malformed = MALFORMED_BINARY; // something after the NUL
        return;
    }
    // Bytes from 0x80 up are let through, because a space in a name travels as 0xA0.
    for (size_t i = 0; i < textLength; i++) {
        if (data[i] < 0x20 || data[i] == 0x7F) {
            out->malformed = MALFORMED_BINARY;
            return;
        }
    }
    if (textLength == strlen(STATUS_QUERY) && memcmp(data, STATUS_QUERY, textLength) == 0) {
        out->kind = REQUEST_STATUS;
        return;
    }
    if (textLength == strlen(HOSTS_QUERY) && memcmp(data, HOSTS_QUERY, textLength) == 0) {
        out->kind = REQUEST_HOSTS;
        return;
    }
    static const struct {
        NamedRequest request;
        RequestKind kind;
    } NAMED[] = {
        {NAMED_DIAL, REQUEST_DIAL}, {NAMED_HANGUP, REQUEST_HANGUP}, {NAMED_WAKE, REQUEST_WAKE}};
    for (const auto &named : NAMED) {
        const char *word = requestWord(named.request);
        if (startsWith(data, textLength, word)) {
            out->kind = named.kind;
            out->name = (const char *)data + strlen(word);
            out->nameLength = textLength - strlen(word);
            return;
        }
    }
    out->malformed = MALFORMED_UNKNOWN_WORD;
}

bool checkConnectionName(const char *name, size_t length, char *wire, const char **problem) {
    // A refusal leaves wire as an empty string; the early returns rely on this line, and the
    // failed read-back at the end clears it again.
    wire[0] = '\0';
    if (length == 0) {
        *problem = "is empty";
        return false;
    }
    if (length >= WIRE_NAME_SIZE) {
        *problem = "is longer than 255 bytes";
        return false;
    }
    for (size_t i = 0; i < length; i++) {
        unsigned char c = (unsigned char)name[i];
        if (c == '\0') {
            *problem = "contains a NUL byte";
            return false;
        }
        // Tested ahead of the general control-character check so that a tab or line feed gets the
        // more exact message. A line feed inside a name would also split its entry, since
        // buildReply ends each entry with one.
        if (c != ' ' && isWhiteSpace((char)c)) {
            *problem = "contains a line feed, tab, carriage return, vertical tab or form feed";
            return false;
        }
        if (c < 0x20 || c == 0x7F) {
            *problem = "contains a control character";
            return false;
        }
        if (c == '>') {
            *problem = "contains '>'";
            return false;
        }
    }
    // An idle connection is listed without brackets, so a leading '<' would make it look like one
    // that is up.
    if (name[0] == '<') {
        *problem = "starts with '<'";
        return false;
    }
    memcpy(wire, name, length);
    wire[length] = '\0';
    spacesToNbsp(wire);

    // Read both entries back as the client does: the list hands back at most 255 characters.
    char entry[WIRE_NAME_SIZE + 3];
    char taken[WIRE_NAME_SIZE];
    // The longest name, 255 bytes, needs 258 here: two brackets and the NUL.
    entry[0] = '<';
    memcpy(entry + 1, wire, length);
    entry[length + 1] = '>';
    entry[length + 2] = '\0';
    // takeConnectionName must report true for the bracketed entry and false for the plain one, and
    // both times hand back exactly the wire form.
    bool activeOk = takeConnectionName(entry, taken, sizeof taken) && strcmp(taken, wire) == 0;
    bool idleOk = !takeConnectionName(wire, taken, sizeof taken) && strcmp(taken, wire) == 0;
    if (!activeOk || !idleOk) {
        *problem = "would not read back whole in the client's connection list";
        wire[0] = '\0';
        return false;
    }
    return true;
}

size_t buildReply(const ConnectionView *connections, int count, char *out, size_t size,
                  int *leftOff) {
    if (size > RECEIVE_LIMIT)
        size = RECEIVE_LIMIT;
    *leftOff = 0;
    if (size == 0)
        return 0;
    bool anyBusy = false, anyUp = false;
    for (int i = 0; i < count; i++) {
        anyBusy = anyBusy || connections[i].busy;
        anyUp = anyUp || connections[i].up;
    }
    // One character stands for all connections: busy outranks up, and entries later left off for
    // lack of room still count.
    out[0] = anyBusy ? (char)STATUS_BUSY : anyUp ? (char)STATUS_UP : (char)STATUS_DOWN;
    size_t used = 1;
    for (int i = 0; i < count; i++) {
        const ConnectionView *c = &connections[i];
        // The name, its line feed and, when up, two brackets: a 6-byte name takes 9 bytes when up
        // and 7 when down.
        size_t need = c->wireLength + 1 + (c->up ? 2 : 0);
        // Stops at the first entry that does not fit, even if a shorter one follows, so the reply
        // is always an unbroken start of the list. With count 5 and a stop at i = 3, *leftOff is
        // 2.
        if (used + need > size) {
            *leftOff = count - i;
            break;
        }
        if (c->up)
            out[used++] = '<';
        memcpy(out + used, c->wireName, c->wireLength);
        used += c->wireLength;
        if (c->up)
            out[used++] = '>';
        out[used++] = '\n';
    }
    return used;
}

// Repeats buildReply's size arithmetic without writing anything, so that decideRequest can charge
// for a reply before it is built; the two must change together. A 4-byte name that is up and a
// 6-byte one that is down give 1 + 7 + 7 = 15.
size_t replyLength(const ConnectionView *connections, int count) {
    size_t used = 1;
    for (int i = 0; i < count; i++) {
        size_t need = connections[i].wireLength + 1 + (connections[i].up ? 2 : 0);
        if (used + need > RECEIVE_LIMIT)
            break;
        used += need;
    }
    return used;
}

// The connection whose wire name is exactly the requested bytes, or -1.
static int findConnection(const ServiceState *state, const char *name, size_t length) {
    for (int i = 0; i < state->connectionCount; i++) {
        const ConnectionView *c = &state->connections[i];
        // Comparing lengths first keeps a name from matching one it is only the beginning of.
        if (c->wireLength == length && memcmp(c->wireName, name, length) == 0)
            return i;
    }
    return -1;
}

Decision decideRequest(const unsigned char *data, size_t length, uint32_t sourceAddress,
                       uint16_t sourcePort, ServiceState *state, int64_t nowMs) {
    Decision d;
    // All zero means no answer and REFUSAL_NONE, so the early returns below only set the refusal
    // and stay silent.
    memset(&d, 0, sizeof d);
    d.connection = -1;
    d.request.kind = REQUEST_MALFORMED;
    // Comes before the rate check, so sources outside the list never touch the rate table.
    if (!networkListContains(&state->statusClients, sourceAddress)) {
        d.refusal = REFUSAL_NOT_ALLOWED;
        return d;
    }
    if (sourcePort < LOWEST_CLIENT_PORT) {
        d.refusal = REFUSAL_SOURCE_PORT;
        return d;
    }
    // Charged before parsing, so malformed datagrams count against their source too.
    RateVerdict verdict =
        rateCheckBytes(&state->rates, &state->rateSettings, sourceAddress, length, nowMs);
    if (verdict == RATE_DROP) {
        d.refusal = REFUSAL_RATE_LIMITED;
        return d;
    }
    d.overLimit = verdict == RATE_PASS_OVER_LIMIT;
    parseRequest(data, length, &d.request);
    if (d.request.kind == REQUEST_MALFORMED) {
        d.refusal = REFUSAL_MALFORMED;
        d.malformed = d.request.malformed;
        return d;
    }
    // Every request that is answered gets the whole list or nothing at all: a cut list would
    // read as fewer connections in the client.
    size_t replyBytes = replyLength(state->connections, state->connectionCount);
    // Only a source over its limit needs share credit. It is asked before the global budget, so a
    // source without credit does not draw on what the others share.
    if (d.overLimit && !rateTakeShare(&state->rates, sourceAddress, replyBytes)) {
        d.refusal = REFUSAL_REPLY_SHARE;
        return d;
    }
    if (!rateTakeBudget(&state->rates, &state->rateSettings, replyBytes, nowMs)) {
        d.refusal = REFUSAL_REPLY_BUDGET;
        return d;
    }
    // From here on the requester gets a reply even when a refusal is set below.
    d.answer = true;
    if (d.request.kind == REQUEST_STATUS || d.request.kind == REQUEST_WAKE ||
        d.request.kind == REQUEST_HOSTS)
        return d;
    // Looked up before the permission check so that a denied request still records which
    // connection it named. The unknown-name refusal comes after that check, so a source outside
    // the control list gets the same refusal whether or not the name exists.
    d.connection = findConnection(state, d.request.name, d.request.nameLength);
    if (!networkListContains(&state->controlClients, sourceAddress)) {
        d.refusal = REFUSAL_CONTROL_DENIED;
        return d;
    }
    if (d.connection < 0) {
        d.refusal = REFUSAL_UNKNOWN_NAME;
        return d;
    }
    decideAction(&state->connections[d.connection], d.request.kind, &d.action, &d.note);
    return d;
}

// Sets either an action or a note, never both. Busy is tested first, so a running dial or hang-up
// blocks both requests whatever the up flag says. Any kind other than REQUEST_DIAL ends as a
// hang-up, so callers must pass only those two; decideRequest returns earlier for the rest.
void decideAction(const ConnectionView *c, RequestKind kind, ActionKind *action, ActionNote *note) {
    *action = ACTION_NONE;
    *note = NOTE_NONE;
    if (c->busy)
        *note = NOTE_BUSY;
    else if (kind == REQUEST_DIAL && c->up)
        *note = NOTE_ALREADY_UP;
    else if (kind == REQUEST_HANGUP && !c->up)
        *note = NOTE_ALREADY_DOWN;
    else
        *action = kind == REQUEST_DIAL ? ACTION_DIAL : ACTION_HANGUP;
}

bool isBroadcastDestination(uint32_t address) {
    uint32_t host = ntohl(address);
    return host == 0xFFFFFFFFu || (host & 0xF0000000u) == 0xE0000000u;
}

const char *refusalName(Refusal refusal) {
    switch (refusal) {
    case REFUSAL_NONE:
        return "none";
    case REFUSAL_NOT_ALLOWED:
        return "not allowed";
    case REFUSAL_SOURCE_PORT:
        return "source port below 1024";
    case REFUSAL_RATE_LIMITED:
        return "rate limited";
    case REFUSAL_MALFORMED:
        return "malformed";
    case REFUSAL_CONTROL_DENIED:
        return "control not allowed";
    case REFUSAL_UNKNOWN_NAME:
        return "unknown name";
    case REFUSAL_BROADCAST:
        return "sent to a broadcast address";
    case REFUSAL_NOTHING_TO_DO:
        return "nothing to do";
    case REFUSAL_REPLY_SHARE:
        return "over its reply share";
    case REFUSAL_REPLY_BUDGET:
        return "over the reply budget";
    case REFUSAL_WRONG_LINK:
        return "wrong link";
    case REFUSAL_WAKE_DENIED:
        return "wake not allowed";
    case REFUSAL_WAKE_LIMITED:
        return "wake rate limited";
    case REFUSAL_KIND_COUNT:
        break;
    }
    // Reached for the count constant and any value without a case, so the caller gets printable
    // text and never NULL.
    return "?";
}

// Returns string literals, which the caller must not free or change.
const char *malformedName(MalformedKind kind) {
    switch (kind) {
    case MALFORMED_NONE:
        return "none";
    case MALFORMED_EMPTY:
        return "empty";
    case MALFORMED_NO_NUL:
        return "no NUL";
    case MALFORMED_OVERSIZE:
        return "oversize";
    case MALFORMED_BINARY:
        return "binary";
    case MALFORMED_UNKNOWN_WORD:
        return "unknown word";
    case MALFORMED_KIND_COUNT:
        break;
    }
    return "?";
}
