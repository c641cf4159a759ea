// linklampctl/gateway_exchange.h: the client's exchange with the gateway over the core's wire
// rules (the sizes, the requests, the reply and name rules of net/wire.h) on its own
// endpoint (datagram.h), so that an unresolvable name, a refusal, silence and an unreadable
// reply are told apart; and what a reply says, read into connections.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "net/wire.h"

// What a reply (or its absence) stands for.
enum ViewState {
    VIEW_DOWN = 0,
    VIEW_UP = 1,
    VIEW_BUSY = 2,
    VIEW_NO_ANSWER = 3,  // silence within the time, or refused
    VIEW_UNREADABLE = 4, // empty, longer than RECEIVE_LIMIT, or no known status byte
    VIEW_NOT_SENT = 5    // the request could not be sent (bad or unresolvable name, ...)
};

enum { VIEW_MAX_CONNECTIONS = 700 }; // a 1399-byte text holds at most 699 entries

struct ViewConnection {
    char wireName[WIRE_NAME_SIZE]; // the name as it travels (spaces as 0xA0)
    char name[WIRE_NAME_SIZE];     // the name as a user types it (0xA0 as spaces)
    bool up;                       // an active entry
};

// One exchange's outcome: its state, the reply's connections, and what went wrong.
struct GatewayView {
    ViewState state;
    bool refused; // VIEW_NO_ANSWER: the gateway's host said nothing listens on the port
    bool hasList; // the reply carried a list: always when down or up, when busy if it has entries
    bool cut;     // the reply's text went on after its last line feed (no entry)
    char problem[512];            // for standard error: why not answered, unreadable or not sent
    char text[REPLY_BUFFER_SIZE]; // the reply after its status byte
    int count;
    ViewConnection connections[VIEW_MAX_CONNECTIONS];
};

// How askGateway ended.
enum AskEnd { ASK_DONE = 0, ASK_INTERRUPTED = 1, ASK_OUTPUT_GONE = 2 };

// One exchange of request (sent with its NUL) with ctl.gateway: waits at most ctl.timeoutMs for
// a reply, sending the request again ctl.retries times in that time (spread evenly) while none
// came (by default once for the status query, never for the others). Fills *view. The gateway's
// name is looked up once per run. ASK_INTERRUPTED or ASK_OUTPUT_GONE when the wait was cut
// short (*view is then no answer).
AskEnd askGateway(const char *request, GatewayView *view);

// Looks up host (what names it in the message, e.g. "--to") as the client's exchange does:
// true with *address (network order), or false with the reason in problem.
bool lookUpTarget(const char *host, const char *what, uint32_t *address, char *problem,
                  size_t size);

// Index of the connection whose name as it travels is wireName, or -1.
int findConnection(const GatewayView *view, const char *wireName);

// Sends the magic packet for ctl.mac to ctl.wakeHost (empty: 255.255.255.255) on ctl.wakePort
// (0: the "echo" port). True when sent; false with the reason in problem.
bool sendWakePacket(char *problem, size_t size);
