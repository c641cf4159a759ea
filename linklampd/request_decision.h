// linklampd/request_decision.h: the decision on a request datagram, free of sockets and clocks:
// reading it against the request table, and every refusal, from the arrival facts to the
// permissions and rates its row asks for; and the reply built from the connections' views.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "client/network_list.h"
#include "linklampd/rate_limit.h"
#include "linklampd/request_table.h"
#include "linklampd/service_log.h"
#include "net/wire.h"

enum { MAX_CONNECTIONS = 64, MAX_WAKE_HOSTS = 256, LOWEST_CLIENT_PORT = 1024 };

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
    const RequestRow *row; // NULL for a malformed datagram
    MalformedKind malformed;
    const char *name; // named rows: the name bytes (wire form, not terminated)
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

// Why a connection became what it is.
enum ChangeCause {
    CAUSE_START = 0,     // its first look at the start
    CAUSE_DIAL,          // its dial, requested by changeBy
    CAUSE_HANGUP,        // its hang-up, requested by changeBy
    CAUSE_OWN,           // on its own
    CAUSE_RELOAD,        // its first look after a reload added it or changed how it is told
    CAUSE_IDLE,          // the service's idle hang-up
    CAUSE_SESSION_LIMIT, // the service's hang-up at max_session
    CAUSE_COUNT
};

// One connection as the replies show it.
struct ConnectionView {
    char wireName[WIRE_NAME_SIZE];
    size_t wireLength;
    bool up;           // listed as "<name>"
    bool busy;         // a dial or hang-up started by the service is still running
    int64_t changedMs; // when the service saw it become what up says (its first look counts)
    // The details, which no status reply carries: when that was by the wall clock (ms since
    // the epoch), why, and for a connection with an interface its IPv4 address while up and
    // the bytes received and sent since it last came up (while down, those of its last time
    // up). Brought up to date about once a second; a change of these alone is no change of
    // the status reply.
    int64_t changedWallMs;
    ChangeCause cause;
    char changeBy[ADDRESS_TEXT_SIZE]; // the requester's ADDRESS:PORT, for dial and hang-up
    bool hasTraffic;                  // it has an interface whose counters are read
    uint32_t address;                 // network order; 0: none (down, or none on it)
    uint64_t rxBytes;
    uint64_t txBytes;
};

// One host that can be woken, as requests name it.
struct HostView {
    char wireName[WIRE_NAME_SIZE];
    size_t wireLength;
    uint32_t key; // its rate bucket (a hash of the wire name: stable across reloads)
};

// Builds the reply for the connections into out (size bytes, at most RECEIVE_LIMIT used): the
// status character ('2' when any is busy, else '1' when any is up, else '0') and one entry per
// connection, each with its line feed, no NUL. Entries that would not fit are left off at the
// end; *leftOff gets their number. Returns the datagram's length.
size_t buildReply(const ConnectionView *connections, int count, char *out, size_t size,
                  int *leftOff);

// The length of the datagram buildReply makes for the connections (RECEIVE_LIMIT bytes of room).
size_t replyLength(const ConnectionView *connections, int count);

// What is known of a datagram when it arrives (addresses in network order).
struct Arrival {
    uint32_t source;
    uint16_t sourcePort;  // host order
    uint32_t destination; // the address it was sent to
    uint32_t local;       // the local address the kernel would answer from (0: not said)
    bool rightLink;       // it came in over the interface its source is reached through
};

struct Decision {
    bool answer;     // send the answer: the status reply, or the row's own
    Refusal refusal; // REFUSAL_NONE when the request is carried out as it is
    bool overLimit;  // answered although over the rate limit
    Request request;
    bool start;       // call the row's handler (never set for a row without one)
    int target;       // the connection or host the name names, or -1
    ActionNote note;  // with REFUSAL_NOTHING_TO_DO
    bool hostLimited; // with REFUSAL_WAKE_LIMITED: the host's rate, not the source's
};

// What the decision needs to know: the client lists, the rate buckets, and the connections and
// hosts the names are looked up in.
struct DecisionState {
    NetworkList statusClients;
    NetworkList controlClients;
    NetworkList wakeClients;
    RateSettings rateSettings;
    RateTable rates;
    RateSettings wakeSourceRate; // per source address
    RateSettings wakeHostRate;   // per host
    RateTable wakeSourceRates;
    RateTable wakeHostRates;
    int connectionCount;
    ConnectionView connections[MAX_CONNECTIONS];
    int hostCount;
    HostView hosts[MAX_WAKE_HOSTS];
};

// The list of state that a row's ClientList names.
const NetworkList *clientList(const DecisionState *state, ClientList list);

// Decides on one datagram that arrived as a says at nowMs: the destination (a broadcast gets
// nothing), the status list, the link, the source port and the status rate first (no reply when
// refused), then the request itself, then whether the whole reply fits the source's share past
// its bucket and the global reply budget (when not, nothing is done and nothing sent: a reply is
// never cut); then what the row asks: its client list (outside it, the row's own refusal), its
// name, its rate class and, for a row with a handler only, whether it would change anything.
// The rate tables are the only state it changes.
// The caller logs a refusal, calls the row's handler when start is set, then answers when
// answer is set.
Decision decideRequest(const Arrival *a, const unsigned char *data, size_t length,
                       DecisionState *state, int64_t nowMs);

// True for a destination no reply may come from: the limited broadcast address and multicast
// addresses (network order).
bool isBroadcastDestination(uint32_t address);

// The key of a host's rate bucket: a 32-bit FNV-1a hash of its wire name.
uint32_t hostKey(const char *wireName, size_t length);
