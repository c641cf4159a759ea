// linklampctl/report.h: what the gateway said, read into connections, and how the client prints
// it: plain text as bytes, or one JSON object a line.
#pragma once

#include <stddef.h>

#include <nlohmann/json.hpp>

#include "net/exchange.h"

// The state a reply (or its absence) stands for.
enum ViewState {
    VIEW_DOWN = 0,
    VIEW_UP = 1,
    VIEW_BUSY = 2,
    VIEW_NO_ANSWER = 3,
    VIEW_UNREADABLE = 4
};

enum { VIEW_MAX_CONNECTIONS = 700 }; // a 1399-byte text holds at most 699 entries

struct ViewConnection {
    char wireName[WIRE_NAME_SIZE]; // the name as it travels (spaces as 0xA0)
    char name[WIRE_NAME_SIZE];     // the name as a user types it (0xA0 as spaces)
    bool up;                       // an active entry
};

// One reply: its state and, for VIEW_DOWN and VIEW_UP, its connections text and entries.
struct GatewayView {
    ViewState state;
    char text[REPLY_BUFFER_SIZE]; // connections text (empty unless down or up)
    int count;
    ViewConnection connections[VIEW_MAX_CONNECTIONS];
};

// One exchange of request with gateway; fills *view and closes the socket.
void askGateway(const char *gateway, const char *request, GatewayView *view);

// Index of the connection whose name as it travels is wireName, or -1.
int findConnection(const GatewayView *view, const char *wireName);

// The state's word: "disconnected", "connected", "busy", "no answer", "unreadable reply".
const char *stateWord(ViewState state);

// Status as plain text: the state's word, then "up NAME" or "down NAME" a line.
void printStatusPlain(const GatewayView *view);
// Status as one JSON object: gateway, state and (down or up) connections; time when not null.
void printStatusJson(const GatewayView *view, const char *gateway, const char *time);
// Sets the keys of the status object (time when not null, gateway, state, connections) in *out;
// linklamp-web answers with the same keys.
void fillStatusJson(nlohmann::ordered_json *out, const GatewayView *view, const char *gateway,
                    const char *time);
// One line for watch: TIME STATE, then ": NAME up, NAME down..." for down or up.
void printWatchPlain(const GatewayView *view, const char *time);
// The names, one a line, plain or each as a JSON object.
void printNames(const GatewayView *view, bool json);

// Formats the current UTC time as 2026-01-31T12:34:56Z into out (at least 21 bytes).
void formatUtcTime(char *out, size_t size);
