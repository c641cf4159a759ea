// linklampd/request_decision.cpp: reading requests, deciding on them and building replies. Names
// are compared as they travel (spaces as 0xA0) and read back with the client's own rules.
#include "linklampd/request_decision.h"

#include <arpa/inet.h>
#include <string.h>

#include "app/text_rules.h"
#include "net/wire.h"

void parseRequest(const unsigned char *data, size_t length, Request *out) {
    out->row = NULL;
    out->malformed = MALFORMED_NONE;
    out->name = NULL;
    out->nameLength = 0;
    if (length == 0) {
        out->malformed = MALFORMED_EMPTY;
        return;
    }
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
    if (textLength != length - 1) {
        out->malformed = MALFORMED_BINARY; // something after the NUL
        return;
    }
    if (hasControlBytes((const char *)data, textLength)) {
        out->malformed = MALFORMED_BINARY;
        return;
    }
    out->row = findRequestRow(data, textLength);
    if (out->row == NULL) {
        out->malformed = MALFORMED_UNKNOWN_WORD;
        return;
    }
    if (out->row->named) {
        size_t wordLength = strlen(out->row->word);
        out->name = (const char *)data + wordLength;
        out->nameLength = textLength - wordLength;
    }
}

// wire needs room for WIRE_NAME_SIZE bytes. It is empty after a failure, and problem is set only
// then, as words to put after the name.
bool checkConnectionName(const char *name, size_t length, char *wire, const char **problem) {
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
        // A plain space is allowed, as it is replaced below. This test stands before the general
        // one for control characters so that a tab or line feed gets the more exact message.
        if (c != ' ' && isWhiteSpace((char)c)) {
            *problem = "contains a line feed, tab, carriage return, vertical tab or form feed";
            return false;
        }
        if (isControlByte(c)) {
            *problem = "contains a control character";
            return false;
        }
        // In a reply '>' closes the entry of a connection that is up, and a leading '<' opens it.
        // A name with either could be read as another name or another state.
        if (c == '>') {
            *problem = "contains '>'";
            return false;
        }
    }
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
    entry[0] = '<';
    memcpy(entry + 1, wire, length);
    entry[length + 1] = '>';
    entry[length + 2] = '\0';
    // The name has to survive in both forms a reply can give it: in brackets it must be taken as
    // up, bare as down, and each time come back byte for byte.
    bool activeOk = takeConnectionName(entry, taken, sizeof taken) && strcmp(taken, wire) == 0;
    bool idleOk = !takeConnectionName(wire, taken, sizeof taken) && strcmp(taken, wire) == 0;
    if (!activeOk || !idleOk) {
        *problem = "would not read back whole in the client's connection list";
        wire[0] = '\0';
        return false;
    }
    return true;
}

// The reply is one status byte and then a line for each connection. With "office" up and "lab"
// down it is STATUS_UP, "<office>" and "lab", each name ended by a line feed: 1 + 9 + 4 = 14
// bytes. No NUL is added, so the caller must use the returned length.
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
    // The status byte speaks for the whole list: one busy connection outweighs any that are up,
    // and one that is up outweighs those that are down.
    out[0] = anyBusy ? (char)STATUS_BUSY : anyUp ? (char)STATUS_UP : (char)STATUS_DOWN;
    size_t used = 1;
    for (int i = 0; i < count; i++) {
        const ConnectionView *c = &connections[i];
        size_t need = c->wireLength + 1 + (c->up ? 2 : 0);
        // An entry goes in whole or not at all, and the list ends at the first that does not fit,
        // even if a later one is shorter. With 5 connections and a stop at index 3, leftOff is 2.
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

// Gives the size of a reply without building it, so that decideRequest can charge for it first.
// The sum has to stay the same as in buildReply with a full-sized buffer; change both together.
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

size_t buildHostsAnswer(const DecisionState *state, const Decision *, int64_t, char *out,
                        size_t size) {
    if (size > RECEIVE_LIMIT)
        size = RECEIVE_LIMIT;
    size_t used = strlen(HOSTS_REPLY_HEAD);
    if (used > size)
        return 0;
    memcpy(out, HOSTS_REPLY_HEAD, used);
    for (int i = 0; i < state->hostCount; i++) {
        const HostView *h = &state->hosts[i];
        if (used + h->wireLength + 1 > size)
            break;
        memcpy(out + used, h->wireName, h->wireLength);
        used += h->wireLength;
        out[used++] = '\n';
    }
    return used;
}

// The view (a ConnectionView or a HostView) whose wire name is exactly the requested bytes, or
// -1.
template <typename View>
static int findByName(const View *views, int count, const char *name, size_t length) {
    for (int i = 0; i < count; i++)
        if (views[i].wireLength == length && memcmp(views[i].wireName, name, length) == 0)
            return i;
    return -1;
}

const NetworkList *clientList(const DecisionState *state, ClientList list) {
    switch (list) {
    case CLIENTS_STATUS:
        break;
    case CLIENTS_CONTROL:
        return &state->controlClients;
    case CLIENTS_WAKE:
        return &state->wakeClients;
    }
    return &state->statusClients;
}

Decision decideRequest(const Arrival *a, const unsigned char *data, size_t length,
                       DecisionState *state, int64_t nowMs) {
    Decision d;
    memset(&d, 0, sizeof d);
    d.target = -1;
    if (isBroadcastDestination(a->destination) ||
        (a->local != INADDR_ANY && a->local != a->destination)) {
        d.refusal = REFUSAL_BROADCAST;
        return d;
    }
    if (!networkListContains(&state->statusClients, a->source)) {
        d.refusal = REFUSAL_NOT_ALLOWED;
        return d;
    }
    if (!a->rightLink) {
        d.refusal = REFUSAL_WRONG_LINK;
        return d;
    }
    if (a->sourcePort < LOWEST_CLIENT_PORT) {
        d.refusal = REFUSAL_SOURCE_PORT;
        return d;
    }
    RateVerdict verdict =
        rateCheckBytes(&state->rates, &state->rateSettings, a->source, length, nowMs);
    if (verdict == RATE_DROP) {
        d.refusal = REFUSAL_RATE_LIMITED;
        return d;
    }
    d.overLimit = verdict == RATE_PASS_OVER_LIMIT;
    parseRequest(data, length, &d.request);
    const RequestRow *row = d.request.row;
    if (row == NULL) {
        d.refusal = REFUSAL_MALFORMED;
        return d;
    }
    // The name is looked up first, as a row's own answer may be about what it names. The
    // decision carries a connection at once (the status reply names them all to everyone), a
    // host only for a source in the row's list.
    int found =
        row->target == TARGET_CONNECTION ? findByName(state->connections, state->connectionCount,
                                                      d.request.name, d.request.nameLength)
        : row->target == TARGET_HOST
            ? findByName(state->hosts, state->hostCount, d.request.name, d.request.nameLength)
            : -1;
    if (row->target == TARGET_CONNECTION)
        d.target = found;
    // Every request that is answered gets the whole answer or nothing at all: a cut list would
    // read as fewer connections in the client.
    size_t replyBytes;
    if (row->answer != NULL) {
        char own[RECEIVE_LIMIT];
        Decision sized = d;
        sized.target = found;
        replyBytes = row->answer(state, &sized, nowMs, own, sizeof own);
    } else {
        replyBytes = replyLength(state->connections, state->connectionCount);
    }
    if (d.overLimit && !rateTakeShare(&state->rates, a->source, replyBytes)) {
        d.refusal = REFUSAL_REPLY_SHARE;
        return d;
    }
    if (!rateTakeBudget(&state->rates, &state->rateSettings, replyBytes, nowMs)) {
        d.refusal = REFUSAL_REPLY_BUDGET;
        return d;
    }
    d.answer = true;
    if (!networkListContains(clientList(state, row->clients), a->source)) {
        // A row's own answer is what its list guards: outside it, no answer at all.
        d.answer = row->answer == NULL;
        d.refusal = row->denied;
        return d;
    }
    d.target = found;
    if (row->target != TARGET_NONE && d.target < 0) {
        d.refusal = REFUSAL_UNKNOWN_NAME;
        return d;
    }
    if (row->rate == RATE_WAKE) {
        bool sourceOk = rateCheck(&state->wakeSourceRates, &state->wakeSourceRate, a->source,
                                  nowMs) == RATE_PASS;
        bool hostOk = sourceOk && rateCheck(&state->wakeHostRates, &state->wakeHostRate,
                                            state->hosts[d.target].key, nowMs) == RATE_PASS;
        if (!hostOk) {
            d.refusal = REFUSAL_WAKE_LIMITED;
            d.hostLimited = sourceOk;
            return d;
        }
    }
    // The action step: only a row with something to carry out reaches it.
    if (row->handler == NULL)
        return d;
    d.note = row->check != NULL ? row->check(row, state, d.target) : NOTE_NONE;
    d.start = d.note == NOTE_NONE;
    if (!d.start)
        d.refusal = REFUSAL_NOTHING_TO_DO;
    return d;
}

ActionNote connectionActionNote(const RequestRow *row, const DecisionState *state, int target) {
    const ConnectionView *c = &state->connections[target];
    if (c->busy)
        return NOTE_BUSY;
    if (row->operation == OPERATION_DIAL && c->up)
        return NOTE_ALREADY_UP;
    if (row->operation == OPERATION_HANGUP && !c->up)
        return NOTE_ALREADY_DOWN;
    return NOTE_NONE;
}

// The 32-bit FNV-1a hash. The product wraps modulo 2^32, which is defined for unsigned numbers.
// The cast to unsigned char matters for bytes such as 0xA0, which a signed char would widen to a
// different value. Different names can share a key.
uint32_t hostKey(const char *wireName, size_t length) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < length; i++)
        h = (h ^ (unsigned char)wireName[i]) * 16777619u;
    return h;
}

// The address comes in network byte order. The mask keeps the top four bits, so a first byte from
// 224 to 239 is multicast: 239 is 0xEF, and its upper half is 0xE.
bool isBroadcastDestination(uint32_t address) {
    uint32_t host = ntohl(address);
    return host == 0xFFFFFFFFu || (host & 0xF0000000u) == 0xE0000000u;
}
