// linklampctl/report.h: how the client prints what the gateway said: plain text, or one JSON
// object a line; and how it tells that standard output could not be written. With -q nothing is
// printed.
#pragma once

#include <stddef.h>

#include "client/history_view.h"
#include "linklampctl/gateway_exchange.h"

// Status as plain text: the state's word, then, when the reply carried a list, "up NAME" or
// "down NAME" a line.
void printStatusPlain(const GatewayView *view);
// Status as one JSON object: time (when not null), gateway, state and connections (an empty
// array when the reply carried no list).
void printStatusJson(const GatewayView *view, const char *time);
// The same with each connection's since, cause, address, rx_bytes and tx_bytes as details has
// them (details may be NULL: none).
void printStatusDetailsJson(const GatewayView *view, const char *time, const DetailsView *details);
// One line for watch: TIME, STATE, then "up NAME" or "down NAME" for each listed connection, the
// fields separated by tabs (plain output never has a tab in a name).
void printWatchPlain(const GatewayView *view, const char *time);
// The names, one a line, plain or each as a JSON object.
void printNames(const GatewayView *view, bool json);
// One connection's usage records (typedName: spaces as spaces) as one JSON object.
void printUsageJson(const char *typedName, UsagePeriod period, const UsageRecord *records,
                    int count);
// One state change as one JSON object.
void printHistoryEventJson(const HistoryEvent *event);
// One line of text on standard output, as it is.
void printLine(const char *text);

// Writes "linklampctl: TEXT" to standard error.
void reportProblem(const char *text);

// Flushes standard output. Returns code, or CTL_OUTPUT after a line on standard error when
// anything written to it could not be written.
int finishOutput(int code);
// True once a write to standard output has failed.
bool outputFailed(void);

// Formats the current UTC time as 2026-01-31T12:34:56Z into out (at least 21 bytes).
void formatUtcTime(char *out, size_t size);
