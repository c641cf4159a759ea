// linklampctl/verb_parts.h: what the verbs share (verb_parts.cpp): their views, the exit code of
// a view's state and the messages about a view and a name. Nothing here runs before
// parseArguments has accepted the command line.
#pragma once

#include <stddef.h>

#include "linklampctl/gateway_exchange.h"

// The view the verbs read replies into, and the one watch showed last; large (a full list of
// names), so they live in static storage rather than on the stack.
extern GatewayView verbView;
extern GatewayView verbLastShown;

// Exit code of a view's state.
int stateExit(ViewState state);

// True when the view is a reply with a status the client read.
bool answered(const GatewayView *view);

// Writes the view's problem, if it has one, to standard error.
void reportViewProblem(const GatewayView *view);

// A name (in the gateway's code page, spaces as spaces) as messages show it, quoted, into out
// (size bytes, cut).
void quoteName(const char *name, char *out, size_t size);

// Says on standard error that the gateway lists no connection of that name.
void reportUnknownName(const char *name);

// "second" or "seconds", as a count of seconds takes it.
const char *secondsWord(unsigned seconds);

// The name's wire form (spaces as 0xA0) in wire (WIRE_NAME_SIZE bytes).
void wireNameOf(const char *name, char *wire);
