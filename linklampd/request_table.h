// linklampd/request_table.h: the requests the service knows, one row each: its word, what it
// asks, which client list may ask it, its rate class and its handler. Adding a request is one
// row here and one handler beside the part that carries it out.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "net/wire.h"

// The client lists of the configuration, each a permission one row may require.
enum ClientList { CLIENTS_STATUS = 0, CLIENTS_CONTROL = 1, CLIENTS_WAKE = 2 };

// How a request is metered: the status bucket of its source alone, or beside it the wake
// buckets of its source and of the host it names.
enum RateClass { RATE_STATUS = 0, RATE_WAKE = 1 };

// What the name of a named request is looked up in.
enum RequestTarget { TARGET_NONE = 0, TARGET_CONNECTION = 1, TARGET_HOST = 2 };

struct Decision;
struct DecisionState;

// Carries out a request the decision allowed (Decision::start); from is the requester's
// endpoint text for log lines. Main thread.
typedef void (*RequestHandler)(const Decision *decision, const char *from, int64_t nowMs);

// Builds a row's own answer from what the decision knows into out (size bytes, at most
// RECEIVE_LIMIT used, no NUL). Returns its length.
typedef size_t (*AnswerBuilder)(const DecisionState *state, char *out, size_t size);

struct RequestRow {
    bool named;             // a name follows the word: requestWord(request); else the text is
                            // word exactly
    NamedRequest request;   // named rows: the request as the clients format it
    const char *word;       // unnamed rows: the whole text (STATUS_QUERY, HOSTS_QUERY)
    const char *what;       // what log lines call it ("dial", "hang-up", "wake", "hosts")
    ClientList clients;     // who may have it carried out, or its own answer (a row with the
                            // status reply answers everyone in status_clients with the status)
    RateClass rate;         // its buckets
    RequestTarget target;   // what the name names
    RequestHandler handler; // NULL: nothing to carry out
    AnswerBuilder answer;   // NULL: answered with the status reply; else its own answer, which
                            // a source outside its client list does not get (nor any other)
};

// The table, status first.
extern const RequestRow REQUEST_TABLE[];
extern const int REQUEST_TABLE_SIZE;

// The handlers of the table's rows, each beside what it works on.
void startConnectionAction(const Decision *decision, const char *from, int64_t nowMs);
void startWake(const Decision *decision, const char *from, int64_t nowMs);

// The answer to HOSTS_QUERY: HOSTS_REPLY_HEAD, then each host's name as it travels and a line
// feed, in the order of the configuration; names that would not fit are left off at the end.
size_t buildHostsAnswer(const DecisionState *state, char *out, size_t size);

// The text a row's request is (status) or begins with (named rows, the space included).
const char *requestRowWord(const RequestRow *row);

// The row whose word the text of textLength bytes is (status) or begins with (named rows), or
// NULL.
const RequestRow *findRequestRow(const unsigned char *text, size_t textLength);
