// linklamp-web/history_link.h: the gateway link's asks for linklampd's usage and history pages
// beside its status polls, kept as one copy that every browser reads (/api/history), and the
// /metrics series of each connection's online time and of the changes seen.
#pragma once

#include <stdint.h>

#include <string>

#include "client/details_view.h"
#include "client/gateway_view.h"

enum {
    WEB_HISTORY_ASK_MS = 1000,        // the shortest time between two asks
    WEB_HISTORY_EVERY_MS = 60000,     // between two refreshes while nothing changed
    WEB_HISTORY_EVENTS = 50,          // the changes kept for the page, newest first
    WEB_HISTORY_HOURS = 24,           // the hours of the short chart, the current one last
    WEB_HISTORY_DAYS = 30,            // the days of the long chart, today last
    WEB_HISTORY_RECORD_PAGES = 2,     // pages of hours and of days asked (16 records a page)
    WEB_HISTORY_RETRY_POLLS = 60,     // polls after an older gateway's silence before asking again
    WEB_HISTORY_SILENT_REFRESHES = 3, // refreshes without an answer before its copy is dropped
    WEB_HISTORY_MONTHS_KEPT = 480,    // month records a connection's online total keeps apart
    WEB_HISTORY_NAMES_KEPT = 256      // connections whose counters /metrics keeps
};

// Sets the time between two refreshes while nothing changed (WEB_HISTORY_EVERY_MS by default;
// --history-every, for tests). Before the gateway link starts.
void historyRefreshEvery(int ms);

// After a status poll whose reply (or, while busy, the last list) is list: starts a refresh of
// the copy when the status changed since the last poll (changed) or WEB_HISTORY_EVERY_MS passed
// since the last one began (historyRefreshEvery), then sends at most one ask, WEB_HISTORY_ASK_MS
// after the last, and none while busy (a dial or hang-up runs). A refresh asks for the newest
// changes (pages until WEB_HISTORY_EVENTS), then per listed connection its hours and days
// (WEB_HISTORY_RECORD_PAGES pages each) and its newest months (every page once, the first time).
// The gateway link's thread.
void historyAfterPoll(const GatewayView *list, bool changed, bool busy);

// Counts the changes the details show: a connection whose since, state or cause differs from
// its last reading has changed once, by its cause's word; the first reading of a name is none.
// The gateway link's thread, after each details page read.
void countDetailsChanges(const DetailsView *details);

// The JSON text of /api/history. Any thread.
std::string webHistoryText(void);
// The version of that text: raised whenever it changes (the status carries it). Any thread.
uint64_t webHistoryVersion(void);
// The /metrics series of linklamp_connection_online_seconds_total and
// linklamp_connection_changes_total. Any thread.
std::string historyMetrics(void);
