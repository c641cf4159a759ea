// tests/fuzz/service_request_fuzz.cpp: fuzz target for the service's request handling: whole
// datagrams from chosen sources go through decideRequest and, when answered, buildReply, on a
// state that evolves as the service's does (actions make a connection busy, then finish).
//
// Input: a header, then datagram records.
//   byte 0      bits 0-2: ISP, Office DSL, Backup Modem up; bits 3-5: busy;
//               bit 6: control only from 127.0.0.1 (else from every status client)
//   byte 1      number of extra connections "Line <n> " with byte 2 'p' characters (mod 61, 247)
//   byte 3      length (mod 64) of one more name taken from the following bytes, when the service
//               accepts it
//   records     source (1 byte), source port (1 byte), milliseconds to advance / 10 (1 byte),
//               datagram length (2 bytes, little-endian, mod 2048), then the datagram (cut
//               to the bytes left)
// Invariants: no reply to a source outside the status list or from a port below 1024; an
// answer only for a well-formed request; an action only from a control client, for a
// configured name, and one that changes its state; decisions change nothing but the rate
// buckets; replies never longer than 1400 bytes and read back by the client as the
// connections with their state.
#include <arpa/inet.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "app/monitor_state.h"
#include "linklampd/request_decision.h"
#include "net/wire.h"
#include "tests/fuzz/fuzz_check.h"

enum { MAX_INPUT = 16384, OPERATION_MS = 1000, DATAGRAM_LENGTH_RANGE = 2048 };

static const char *const FIXED_NAMES[] = {"ISP", "Office DSL", "Backup Modem"};

// Sources in host order, and their standing in the lists built below.
static const uint32_t SOURCES[] = {
    0x7F000001u, // 127.0.0.1
    0x7F000002u, // 127.0.0.2
    0x7F010203u, // 127.1.2.3
    0xC0A8010Au, // 192.168.1.10
    0xC0A8020Au, // 192.168.2.10: outside both lists
    0x0A000001u, // 10.0.0.1: outside both lists
    0x00000000u, // 0.0.0.0
    0xFFFFFFFFu, // 255.255.255.255
};

static bool statusAllowed(uint32_t hostAddress) {
    return (hostAddress >> 24) == 127 || (hostAddress >> 8) == 0xC0A801u;
}

static bool controlAllowed(uint32_t hostAddress, bool loopbackHostOnly) {
    return loopbackHostOnly ? hostAddress == 0x7F000001u : statusAllowed(hostAddress);
}

static uint16_t portOf(uint8_t b) {
    switch (b % 8) {
    case 0:
        return 0;
    case 1:
        return 7;
    case 2:
        return 1023;
    case 3:
        return 1024;
    default:
        return (uint16_t)(1024 + b * 250);
    }
}

static DecisionState state;
static int64_t operationEnd[MAX_CONNECTIONS];
// What each connection is doing: 0 nothing, else the dial or hang-up and its end.
static bool running[MAX_CONNECTIONS];
static ConnectionOperation operation[MAX_CONNECTIONS];

static void addList(NetworkList *list, const char *text) {
    Network n;
    FUZZ_CHECK(parseNetwork(text, &n) == 0);
    FUZZ_CHECK(networkListAdd(list, &n) == 0);
}

// Adds a connection when the service accepts its name (and it is not there yet).
static bool addConnection(const char *name, size_t length, bool up, bool busy, int64_t nowMs) {
    if (state.connectionCount >= MAX_CONNECTIONS)
        return false;
    ConnectionView *v = &state.connections[state.connectionCount];
    memset(v, 0, sizeof *v);
    const char *problem = NULL;
    bool accepted = checkConnectionName(name, length, v->wireName, &problem);

    // The rule as a user reads it: not empty, no control byte, no '>', not starting with '<',
    // and at most 254 bytes, so that the active entry "<name>" still shows the whole name in
    // the 255 characters the client reads back from its list.
    bool plain = length > 0 && length <= WIRE_NAME_SIZE - 2 && name[0] != '<';
    for (size_t i = 0; plain && i < length; i++) {
        unsigned char c = (unsigned char)name[i];
        plain = c >= 0x20 && c != 0x7F && c != '>';
    }
    FUZZ_CHECK(accepted == plain);
    if (!accepted) {
        FUZZ_CHECK(problem != NULL && v->wireName[0] == '\0');
        return false;
    }
    FUZZ_CHECK(strlen(v->wireName) == length);
    for (size_t i = 0; i < length; i++)
        FUZZ_CHECK(v->wireName[i] == (name[i] == ' ' ? (char)0xA0 : name[i]));
    v->wireLength = length;
    for (int k = 0; k < state.connectionCount; k++)
        if (strcmp(state.connections[k].wireName, v->wireName) == 0)
            return false;
    v->up = up;
    v->busy = busy;
    running[state.connectionCount] = busy;
    operation[state.connectionCount] = up ? OPERATION_HANGUP : OPERATION_DIAL;
    operationEnd[state.connectionCount] = nowMs + OPERATION_MS;
    state.connectionCount++;
    return true;
}

// What the service's simulated connections do: an operation ends OPERATION_MS after its start.
static void finishOperations(int64_t nowMs) {
    for (int i = 0; i < state.connectionCount; i++) {
        if (!running[i] || nowMs < operationEnd[i])
            continue;
        state.connections[i].up = operation[i] == OPERATION_DIAL;
        state.connections[i].busy = false;
        running[i] = false;
    }
}

// A reply as the client reads it: the status byte, then one entry per connection that fitted,
// each read back as its wire name, active exactly when it is up.
static void checkReply(size_t size) {
    char *reply = (char *)malloc(size ? size : 1);
    int leftOff = -1;
    size_t n = buildReply(state.connections, state.connectionCount, reply, size, &leftOff);
    size_t limit = size < RECEIVE_LIMIT ? size : RECEIVE_LIMIT;
    FUZZ_CHECK(n <= limit);
    FUZZ_CHECK(leftOff >= 0 && leftOff <= state.connectionCount);
    if (size == 0) {
        free(reply);
        return;
    }
    bool anyBusy = false, anyUp = false;
    for (int i = 0; i < state.connectionCount; i++) {
        anyBusy = anyBusy || state.connections[i].busy;
        anyUp = anyUp || state.connections[i].up;
    }
    FUZZ_CHECK(n >= 1 && reply[0] == (anyBusy ? '2' : anyUp ? '1' : '0'));

    char *text = (char *)malloc(REPLY_BUFFER_SIZE);
    memcpy(text, reply, n);
    terminateReply(text, (int)n);
    FUZZ_CHECK(strlen(text) == n);
    size_t offset = 0;
    const char *entry;
    size_t length;
    int shown = state.connectionCount - leftOff;
    char name[WIRE_NAME_SIZE];
    for (int i = 0; i < shown; i++) {
        FUZZ_CHECK(nextEntry(text + 1, &offset, &entry, &length));
        const ConnectionView *c = &state.connections[i];
        FUZZ_CHECK(length == c->wireLength + (c->up ? 2 : 0));
        std::string whole(entry, length);
        bool active = takeConnectionName(whole.c_str(), name, sizeof name);
        FUZZ_CHECK(active == c->up);
        FUZZ_CHECK(strcmp(name, c->wireName) == 0);
    }
    FUZZ_CHECK(!nextEntry(text + 1, &offset, &entry, &length));
    FUZZ_CHECK(offset + 1 == n);
    // Entries are left off only when the next one does not fit.
    if (leftOff > 0) {
        const ConnectionView *c = &state.connections[shown];
        FUZZ_CHECK(n + c->wireLength + 1 + (c->up ? 2 : 0) > limit);
    }
    free(text);
    free(reply);
}

// What a decision must leave alone: the lists and the connections.
static NetworkList statusBefore, controlBefore;
static ConnectionView connectionsBefore[MAX_CONNECTIONS];

static void checkDecision(const unsigned char *kept, size_t keptLength, size_t length,
                          uint32_t hostAddress, uint16_t port, bool loopbackControl,
                          int64_t nowMs) {
    memcpy(&statusBefore, &state.statusClients, sizeof statusBefore);
    memcpy(&controlBefore, &state.controlClients, sizeof controlBefore);
    memcpy(connectionsBefore, state.connections, sizeof connectionsBefore);
    int countBefore = state.connectionCount;
    Arrival a;
    a.source = htonl(hostAddress);
    a.sourcePort = port;
    a.destination = htonl(0x7F000001);
    a.local = a.destination;
    a.rightLink = true;
    Decision d = decideRequest(&a, kept, length, &state, nowMs);
    const RequestRow *row = d.request.row;
    bool dialOrHangup = row != NULL && row->target == TARGET_CONNECTION;

    // Nothing but the rate buckets changes.
    FUZZ_CHECK(memcmp(&statusBefore, &state.statusClients, sizeof statusBefore) == 0);
    FUZZ_CHECK(memcmp(&controlBefore, &state.controlClients, sizeof controlBefore) == 0);
    FUZZ_CHECK(countBefore == state.connectionCount);
    FUZZ_CHECK(memcmp(connectionsBefore, state.connections, sizeof connectionsBefore) == 0);

    bool wellFormed = false;
    size_t nameOffset = 0;
    if (length >= 1 && length <= RECEIVE_LIMIT && kept[length - 1] == '\0') {
        wellFormed = true;
        for (size_t i = 0; i + 1 < length; i++)
            wellFormed = wellFormed && kept[i] >= 0x20 && kept[i] != 0x7F;
        bool status = length == 8 && memcmp(kept, "connect", 8) == 0;
        bool dial = length >= 6 && memcmp(kept, "dial ", 5) == 0;
        bool hangup = length >= 8 && memcmp(kept, "hangup ", 7) == 0;
        // "wake NAME" is answered with the status; the wake part decides on the rest.
        bool wake = length >= 6 && memcmp(kept, "wake ", 5) == 0;
        // "hosts" is answered with the names of the hosts to wake, to wake clients only.
        bool hosts = length == 6 && memcmp(kept, "hosts", 6) == 0;
        // The words with answers of their own: the connections' details, and the kept usage and
        // history (a store never opened here: they answer "off").
        bool details = length >= 9 && memcmp(kept, "details ", 8) == 0;
        bool usage = length >= 7 && memcmp(kept, "usage ", 6) == 0;
        bool history = length >= 9 && memcmp(kept, "history ", 8) == 0;
        wellFormed = wellFormed &&
                     (status || dial || hangup || wake || hosts || details || usage || history);
        nameOffset = dial ? 5 : hangup ? 7 : 0;
    }
    if (!statusAllowed(hostAddress)) {
        FUZZ_CHECK(d.refusal == REFUSAL_NOT_ALLOWED);
        FUZZ_CHECK(!d.answer && !d.start);
    }
    if (port < LOWEST_CLIENT_PORT)
        FUZZ_CHECK(!d.answer && !d.start);
    if (d.answer)
        FUZZ_CHECK(wellFormed && statusAllowed(hostAddress) && port >= LOWEST_CLIENT_PORT);
    else
        FUZZ_CHECK(!d.start && d.refusal != REFUSAL_NONE && d.refusal != REFUSAL_NOTHING_TO_DO &&
                   d.refusal != REFUSAL_CONTROL_DENIED && d.refusal != REFUSAL_UNKNOWN_NAME);
    if (d.refusal == REFUSAL_MALFORMED)
        FUZZ_CHECK(!wellFormed && d.request.malformed != MALFORMED_NONE);

    if (dialOrHangup) {
        FUZZ_CHECK(d.request.name == (const char *)kept + nameOffset);
        FUZZ_CHECK(nameOffset + d.request.nameLength + 1 == length && length <= keptLength);
    }
    if (d.target >= 0) {
        FUZZ_CHECK(dialOrHangup && d.target < state.connectionCount);
        const ConnectionView *c = &state.connections[d.target];
        FUZZ_CHECK(c->wireLength == d.request.nameLength &&
                   memcmp(c->wireName, kept + nameOffset, c->wireLength) == 0);
    }
    if (d.refusal == REFUSAL_UNKNOWN_NAME)
        for (int i = 0; i < state.connectionCount; i++)
            FUZZ_CHECK(state.connections[i].wireLength != length - 1 - nameOffset ||
                       memcmp(state.connections[i].wireName, kept + nameOffset,
                              state.connections[i].wireLength) != 0);

    if (d.start) {
        // A command only for a configured connection, named exactly, from a control client,
        // and only one that changes its state.
        FUZZ_CHECK(d.answer && d.refusal == REFUSAL_NONE);
        FUZZ_CHECK(controlAllowed(hostAddress, loopbackControl));
        FUZZ_CHECK(dialOrHangup && d.target >= 0 && d.target < state.connectionCount);
        const ConnectionView *c = &state.connections[d.target];
        FUZZ_CHECK(!c->busy);
        if (row->operation == OPERATION_DIAL)
            FUZZ_CHECK(!c->up && nameOffset == 5);
        else
            FUZZ_CHECK(row->operation == OPERATION_HANGUP && c->up && nameOffset == 7);
        FUZZ_CHECK(length == nameOffset + c->wireLength + 1);
        FUZZ_CHECK(memcmp(kept + nameOffset, c->wireName, c->wireLength) == 0);
        running[d.target] = true;
        operation[d.target] = row->operation;
        operationEnd[d.target] = nowMs + OPERATION_MS;
        state.connections[d.target].busy = true;
    }
    if (d.answer && row->answer != NULL) {
        // An answer of its own: whole, never more than a datagram holds.
        static char own[RECEIVE_LIMIT + 600];
        size_t n = row->answer(&state, &d, nowMs, own, sizeof own);
        FUZZ_CHECK(n >= 1 && n <= RECEIVE_LIMIT);
    }
    if (d.answer) {
        checkReply(RECEIVE_LIMIT);
        checkReply(RECEIVE_LIMIT + 600);
        checkReply(length % 80);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > MAX_INPUT || size < 4)
        return 0;
    memset(&state, 0, sizeof state);
    memset(running, 0, sizeof running);
    int64_t nowMs = 1000000;
    uint8_t flags = data[0];
    bool loopbackControl = (flags & 0x40) != 0;
    addList(&state.statusClients, "127.0.0.0/8");
    addList(&state.statusClients, "192.168.1.0/24");
    if (loopbackControl) {
        addList(&state.controlClients, "127.0.0.1");
    } else {
        addList(&state.controlClients, "127.0.0.0/8");
        addList(&state.controlClients, "192.168.1.0/24");
    }
    rateSettingsDefault(&state.rateSettings);
    rateTableClear(&state.rates);

    for (int i = 0; i < 3; i++)
        FUZZ_CHECK(addConnection(FIXED_NAMES[i], strlen(FIXED_NAMES[i]), (flags >> i) & 1,
                                 (flags >> (i + 3)) & 1, nowMs));
    int extra = data[1] % 61;
    int padding = data[2] % 247; // "Line 60 " and 246: 254 bytes
    for (int i = 0; i < extra; i++) {
        char name[WIRE_NAME_SIZE];
        int n = snprintf(name, sizeof name, "Line %d ", i);
        memset(name + n, 'p', (size_t)padding);
        name[n + padding] = '\0';
        FUZZ_CHECK(addConnection(name, strlen(name), i % 3 == 0, false, nowMs));
    }
    size_t at = 4;
    size_t nameLength = data[3] % 64;
    if (nameLength > size - at)
        nameLength = size - at;
    (void)addConnection((const char *)data + at, nameLength, (flags & 0x80) != 0, false, nowMs);
    at += nameLength;

    while (size - at >= 5) {
        uint8_t sourceByte = data[at], portByte = data[at + 1], advance = data[at + 2];
        size_t length = (size_t)(data[at + 3] | data[at + 4] << 8) % DATAGRAM_LENGTH_RANGE;
        at += 5;
        if (length > size - at)
            length = size - at;
        nowMs += (int64_t)advance * 10;
        finishOperations(nowMs);

        // The service keeps at most RECEIVE_LIMIT bytes and is told the datagram's full length;
        // the copy is exactly that long so that any read past it is caught.
        size_t keptLength = length < RECEIVE_LIMIT ? length : RECEIVE_LIMIT;
        unsigned char *kept = (unsigned char *)malloc(keptLength ? keptLength : 1);
        memcpy(kept, data + at, keptLength);
        at += length;
        checkDecision(kept, keptLength, length, SOURCES[sourceByte % 8], portOf(portByte),
                      loopbackControl, nowMs);
        free(kept);
    }
    return 0;
}
