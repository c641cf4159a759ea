// linklampd/request_table.h: the requests the service knows, one row each: its word, what it
// asks, which client list may ask it and how one outside it is refused, its rate class, and what
// carries it out or answers it. Adding a request is its word on the wire, one row here and its
// handler or answer in a file of its own.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "linklampd/connection_operation.h"
#include "net/wire.h"

// The client lists of the configuration, each a permission one row may require.
enum ClientList { CLIENTS_STATUS = 0, CLIENTS_CONTROL = 1, CLIENTS_WAKE = 2 };

// How a request is metered: the status bucket of its source alone, or beside it the wake
// buckets of its source and of the host it names.
enum RateClass { RATE_STATUS = 0, RATE_WAKE = 1 };

// What the name of a named request is looked up in.
enum RequestTarget { TARGET_NONE = 0, TARGET_CONNECTION = 1, TARGET_HOST = 2 };

// Why a datagram gets no answer or its request is not carried out.
enum Refusal {
    REFUSAL_NONE = 0,
    REFUSAL_NOT_ALLOWED,    // source outside the status list: no reply
    REFUSAL_SOURCE_PORT,    // a source port below 1024 (another service's): no reply
    REFUSAL_RATE_LIMITED,   // over the source's bucket: no reply
    REFUSAL_MALFORMED,      // not a request: no reply
    REFUSAL_CONTROL_DENIED, // dial or hang-up from outside the control list: status reply
    REFUSAL_UNKNOWN_NAME,   // a name not configured: status reply
    REFUSAL_BROADCAST,      // sent to a broadcast or multicast address: no reply
    REFUSAL_NOTHING_TO_DO,  // an allowed dial or hang-up that would change nothing: status reply
    REFUSAL_REPLY_SHARE,    // past its bucket with too little credit for the whole reply: none
    REFUSAL_REPLY_BUDGET,   // the global reply budget would not cover the whole reply: none
    REFUSAL_WRONG_LINK,     // arrived on another interface than the one its source is reached
                            // through (a forged source): no reply, nothing done
    REFUSAL_WAKE_DENIED,    // wake from outside wake_clients: status reply, nothing sent
    REFUSAL_WAKE_LIMITED,   // wake past its source's or its host's rate: status reply, nothing sent
    REFUSAL_HOSTS_DENIED,   // the hosts to wake asked from outside wake_clients: no reply
    REFUSAL_KIND_COUNT
};

// Why an allowed request changes nothing (with REFUSAL_NOTHING_TO_DO).
enum ActionNote { NOTE_NONE = 0, NOTE_ALREADY_UP, NOTE_ALREADY_DOWN, NOTE_BUSY };

struct Decision;
struct DecisionState;
struct RequestRow;

// Carries out a request the decision allowed (Decision::start); from is the requester's
// endpoint text for log lines. Main thread.
typedef void (*RequestHandler)(const Decision *decision, const char *from, int64_t nowMs);

// Whether an allowed request of row on target (the connection or host its name names) would
// change anything: NOTE_NONE when it is to be carried out.
typedef ActionNote (*ActionCheck)(const RequestRow *row, const DecisionState *state, int target);

// Builds a row's own answer to the decision at nowMs into out (size bytes, at most
// RECEIVE_LIMIT used, no NUL): from what the state knows and the decision's target, which is -1
// for a name that is not known. Returns its length.
typedef size_t (*AnswerBuilder)(const DecisionState *state, const Decision *decision, int64_t nowMs,
                                char *out, size_t size);

struct RequestRow {
    const char *word;       // the whole text (unnamed rows), or what it begins with, the space
                            // included (named rows: a name follows)
    bool named;             // a name follows the word
    const char *what;       // what log lines call it ("dial", "hang-up", "wake", "hosts")
    ClientList clients;     // who may have it carried out, or its own answer (a row with the
                            // status reply answers everyone in status_clients with the status)
    Refusal denied;         // what a source outside clients is refused with (not for
                            // CLIENTS_STATUS, which every request has passed)
    RateClass rate;         // its buckets
    RequestTarget target;   // what the name names
    RequestHandler handler; // NULL: nothing to carry out, and no action step
    ActionCheck check;      // with a handler: whether it would change anything; NULL: it would
    ConnectionOperation operation; // what it starts, for rows whose handler starts one
    AnswerBuilder answer; // NULL: answered with the status reply; else its own answer, which
                          // a source outside its client list does not get (nor any other)
};

// The table, status first.
extern const RequestRow REQUEST_TABLE[];
extern const int REQUEST_TABLE_SIZE;

// The handlers of the table's rows, each beside what it works on.
void startConnectionAction(const Decision *decision, const char *from, int64_t nowMs);
void startWake(const Decision *decision, const char *from, int64_t nowMs);

// Whether the dial or hang-up (row's operation) of connection target would change anything: not
// while it is busy, nor a dial of one that is up or a hang-up of one that is down.
ActionNote connectionActionNote(const RequestRow *row, const DecisionState *state, int target);

// The answer to HOSTS_QUERY: HOSTS_REPLY_HEAD, then each host's name as it travels and a line
// feed, in the order of the configuration; names that would not fit are left off at the end.
size_t buildHostsAnswer(const DecisionState *state, const Decision *decision, int64_t nowMs,
                        char *out, size_t size);

// The row whose word the text of textLength bytes is (unnamed rows) or begins with (named
// rows), or NULL.
const RequestRow *findRequestRow(const unsigned char *text, size_t textLength);
