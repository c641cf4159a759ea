// linklampd/service.h: the request handling of the status service, free of sockets and clocks:
// reading a request datagram, deciding what it asks for and whether it is answered, and
// building the reply from the state of the connections.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "linklampd/access.h"
#include "linklampd/rate_limit.h"
#include "net/exchange.h"

enum { MAX_CONNECTIONS = 64, LOWEST_CLIENT_PORT = 1024 };

// What a datagram asks for.
enum RequestKind {
    REQUEST_STATUS = 0,
    REQUEST_DIAL = 1,
    REQUEST_HANGUP = 2,
    REQUEST_MALFORMED = 3,
    REQUEST_WAKE = 4, // decided on by the wake part (wake_sender.h) after the status checks
    REQUEST_HOSTS = 5 // the names of the hosts to wake; answered by the wake part (wake_sender.h)
};

// Why a datagram is not a request.
enum MalformedKind {
    MALFORMED_NONE = 0,
    MALFORMED_EMPTY,        // no bytes at all
    MALFORMED_NO_NUL,       // no terminating NUL
    MALFORMED_OVERSIZE,     // more than the 1400 bytes a client ever sends or reads
    MALFORMED_BINARY,       // control bytes in the text, or bytes after the NUL
    MALFORMED_UNKNOWN_WORD, // a text that is none of the requests
    MALFORMED_KIND_COUNT
};

struct Request {
    RequestKind kind;
    MalformedKind malformed;
    const char *name; // dial, hang-up and wake: the name bytes (wire form, not terminated)
    size_t nameLength;
};

// Reads a datagram of length bytes (length is the datagram's full size, even when more than
// the bytes kept in data, which holds at least min(length, RECEIVE_LIMIT) bytes).
void parseRequest(const unsigned char *data, size_t length, Request *out);

// Checks that a configured name can travel: not empty, no NUL or control byte, at most 255
// bytes, and that both its entries ("<name>" and the idle "name") read back in the client as
// exactly its wire form. Writes the wire form (spaces as 0xA0) into wire (WIRE_NAME_SIZE
// bytes). Returns true, or false with *problem set to a text saying what is wrong.
bool checkConnectionName(const char *name, size_t length, char *wire, const char **problem);

// One connection as the replies show it.
struct ConnectionView {
    char wireName[WIRE_NAME_SIZE];
    size_t wireLength;
    bool up;   // listed as "<name>"
    bool busy; // a dial or hang-up started by the service is still running
};

// Builds the reply for the connections into out (size bytes, at most RECEIVE_LIMIT used): the
// status character ('2' when any is busy, else '1' when any is up, else '0') and one entry per
// connection, each with its line feed, no NUL. Entries that would not fit are left off at the
// end; *leftOff gets their number. Returns the datagram's length.
size_t buildReply(const ConnectionView *connections, int count, char *out, size_t size,
                  int *leftOff);

// The length of the datagram buildReply makes for the connections (RECEIVE_LIMIT bytes of room).
size_t replyLength(const ConnectionView *connections, int count);

// Why a datagram gets no answer or its request is not carried out.
enum Refusal {
    REFUSAL_NONE = 0,
    REFUSAL_NOT_ALLOWED,    // source outside the status list: no reply
    REFUSAL_SOURCE_PORT,    // a source port below 1024 (another service's): no reply
    REFUSAL_RATE_LIMITED,   // over the source's bucket: no reply
    REFUSAL_MALFORMED,      // not a request: no reply
    REFUSAL_CONTROL_DENIED, // dial or hang-up from outside the control list: status reply
    REFUSAL_UNKNOWN_NAME,   // dial or hang-up of a name not configured: status reply
    REFUSAL_BROADCAST,      // sent to a broadcast or multicast address: no reply
    REFUSAL_NOTHING_TO_DO,  // (counted by the daemon for a decision's note) status reply
    REFUSAL_REPLY_SHARE,    // past its bucket with too little credit for the whole reply: none
    REFUSAL_REPLY_BUDGET,   // the global reply budget would not cover the whole reply: none
    REFUSAL_WRONG_LINK,     // arrived on another interface than the one its source is reached
                            // through (a forged source): no reply, nothing done
    REFUSAL_WAKE_DENIED,    // wake from outside wake_clients: status reply, nothing sent
    REFUSAL_WAKE_LIMITED,   // wake past its source's or its host's rate: status reply, nothing sent
    REFUSAL_KIND_COUNT
};

enum ActionKind { ACTION_NONE = 0, ACTION_DIAL = 1, ACTION_HANGUP = 2 };

// Why an allowed dial or hang-up changes nothing.
enum ActionNote { NOTE_NONE = 0, NOTE_ALREADY_UP, NOTE_ALREADY_DOWN, NOTE_BUSY };

struct Decision {
    bool answer;             // send the status reply
    Refusal refusal;         // REFUSAL_NONE when the request is taken as it is
    MalformedKind malformed; // with REFUSAL_MALFORMED
    bool overLimit;          // answered although over the rate limit
    Request request;
    ActionKind action; // what to start
    int connection;    // the connection the request names, or -1
    ActionNote note;
};

// What the decision needs to know: who may ask and control, the rate buckets, and the
// connections with their current state.
struct ServiceState {
    NetworkList statusClients;
    NetworkList controlClients;
    RateSettings rateSettings;
    RateTable rates;
    int connectionCount;
    ConnectionView connections[MAX_CONNECTIONS];
};

// Decides on one datagram from source (network-order address, host-order port) at nowMs: the
// status list, the source port and the rate limit first (no reply when refused), then the
// request itself, then whether the whole reply fits the source's share past its bucket and the
// global reply budget (when not, nothing is done and nothing sent: a reply is never cut). The
// rate table is the only state it changes. The caller carries out the action, then builds the
// reply when answer is set.
Decision decideRequest(const unsigned char *data, size_t length, uint32_t sourceAddress,
                       uint16_t sourcePort, ServiceState *state, int64_t nowMs);

// What an allowed dial or hang-up of connection c does: start an action, or nothing because it
// is busy, already up (dial) or already down (hang-up).
void decideAction(const ConnectionView *c, RequestKind kind, ActionKind *action, ActionNote *note);

// True for a destination no reply may come from: the limited broadcast address and multicast
// addresses (network order).
bool isBroadcastDestination(uint32_t address);

// Short names of the refusal and malformed kinds, for log lines.
const char *refusalName(Refusal refusal);
const char *malformedName(MalformedKind kind);
