// client/gateway_view.h: what a reply of the gateway says, read by the core's wire rules
// into its state and connections; shared by linklampctl's exchange and linklamp-web.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "net/poll_outcome.h"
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
    bool refused;    // VIEW_NO_ANSWER: the gateway's host said nothing listens on the port
    bool sendFailed; // VIEW_NOT_SENT with the gateway's address known: the socket or the send
                     // failed (such as a route gone for a moment), which may pass
    bool hasList; // the reply carried a list: always when down or up, when busy if it has entries
    bool cut;     // the reply's text went on after its last line feed (no entry)
    char problem[512];            // for standard error: why not answered, unreadable or not sent
    char text[REPLY_BUFFER_SIZE]; // the reply after its status byte
    int count;
    ViewConnection connections[VIEW_MAX_CONNECTIONS];
};

// Reads a reply of count bytes (0..RECEIVE_LIMIT, terminated) from gateway (named in problem
// texts) into view: its state, its text after the status byte and its entries, each read back
// as the tray program's list holds it. An empty reply or an unknown status byte is
// VIEW_UNREADABLE with the reason in problem; a text after the last line feed is left off (cut).
void readGatewayReply(const char *reply, int count, const char *gateway, GatewayView *view);

// Index of the connection whose name as it travels is wireName, or -1.
int findConnection(const GatewayView *view, const char *wireName);

// What a view's state is to the outcome table: a reply's state, silence (no answer, also a
// request not sent), or a reply that changes nothing (unreadable).
PollHeard viewHeard(ViewState state);

// The word of a state: "disconnected", "connected", "busy", "no answer", "unreadable reply",
// "could not send".
const char *stateWord(ViewState state);
