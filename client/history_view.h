// client/history_view.h: what the gateway's usage and history answers say (online time and bytes
// per hour, day or month; the state changes), one answer page read into one view; shared by
// linklampctl and linklamp-web.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "net/wire.h"

enum {
    USAGE_VIEW_START_SIZE = 32,     // "2027-01-04T10:00+0100" and room to spare
    USAGE_VIEW_MOST_PAGE = 9999,    // the last page a usage request may ask for
    USAGE_REQUEST_SIZE = 272,       // "usage d 9999 ", a 255-byte name and the NUL
    EVENT_VIEW_MAX_EVENTS = 128,    // a 1400-byte answer holds fewer of the shortest lines
    EVENT_VIEW_TIME_SIZE = 32,      // "2027-01-04T10:00:05+0100" and room to spare
    EVENT_VIEW_STATE_SIZE = 8,      // "none", "down", "up"
    EVENT_VIEW_REQUESTER_SIZE = 32, // "255.255.255.255:65535" and room to spare
    EVENT_VIEW_CAUSE_SIZE = 64,     // "dialled by 255.255.255.255:65535" and the like
    HISTORY_REQUEST_SIZE = 288      // "history ", a 19-digit cursor, " ", a 255-byte name, NUL
};

// The record lengths of the usage request, each the letter it travels as.
enum UsagePeriod { USAGE_HOURS = 'h', USAGE_DAYS = 'd', USAGE_MONTHS = 'm' };

// One usage record: a period of one connection.
struct UsageRecord {
    char start[USAGE_VIEW_START_SIZE]; // its local start as the gateway writes it
    int64_t online;                    // whole seconds online in it
    bool hasRx, hasTx;                 // false: the period had no counters ("-")
    uint64_t rx, tx;                   // bytes received and sent in it
};

// One page of a connection's usage records, newest first.
struct UsageView {
    UsagePeriod period; // as the answer read gave it
    int page;
    int pages; // the pages the gateway keeps of the connection (0: no records)
    int count;
    bool flawed; // a line was left out: cut, malformed, or past a page's records
    UsageRecord records[USAGE_PAGE_ROWS];
};

// How an answer to a usage or history request was taken.
enum HistoryRead {
    HISTORY_READ = 0,         // the page asked for: its lines are in the view
    HISTORY_READ_OFF = 1,     // the gateway keeps nothing ("usage off", "history off")
    HISTORY_READ_REFUSED = 2, // the gateway could not read the request ("usage ?")
    HISTORY_READ_NO_PAGE = 3, // an answer of the word, but not to the request (another page)
    HISTORY_READ_NOT_THEM = 4 // no answer of the word: an older gateway's reply, or garbage
};

// One state change.
struct HistoryEvent {
    char time[EVENT_VIEW_TIME_SIZE]; // local, with its offset from UTC, as the gateway writes it
    char wireName[WIRE_NAME_SIZE];   // the connection's name as it travels (spaces as 0xA0)
    char from[EVENT_VIEW_STATE_SIZE];
    char to[EVENT_VIEW_STATE_SIZE];
    bool hasRequester;                         // requester holds "ADDRESS:PORT"
    char requester[EVENT_VIEW_REQUESTER_SIZE]; // who asked for it
    char cause[EVENT_VIEW_CAUSE_SIZE];         // "dialled by 192.0.2.10:40000", "on its own", ...
};

// One page of state changes, newest first.
struct HistoryView {
    int64_t next; // the cursor of the next page; 0 after the last
    int count;
    bool flawed; // a line was left out: cut, malformed, of another connection, or no room
    HistoryEvent events[EVENT_VIEW_MAX_EVENTS];
};

// The usage request for page (0 to USAGE_VIEW_MOST_PAGE) of period of the connection wireName
// (as it travels) into out (USAGE_REQUEST_SIZE bytes). Returns its length, or -1 (out empty)
// for a page out of range, an empty name, or one with a space or longer than 255 bytes.
int formatUsageRequest(UsagePeriod period, int page, const char *wireName, char *out, size_t size);

// Reads a reply of count bytes (terminated) to the usage request for page of period into view
// (emptied first): each whole line that reads as a record is added, up to USAGE_PAGE_ROWS; any
// other line, or a text after the last line feed, is left out and marks the view flawed.
HistoryRead readUsageAnswer(const char *reply, int count, UsagePeriod period, int page,
                            UsageView *view);

// The history request for the changes older than the cursor before (0: from the newest), of
// the connection wireName (as it travels; NULL or "" for all) into out (HISTORY_REQUEST_SIZE
// bytes). Returns its length, or -1 (out empty) for a negative cursor or a name that cannot
// travel.
int formatHistoryRequest(int64_t before, const char *wireName, char *out, size_t size);

// Reads a reply of count bytes (terminated) to the history request for before and wireName
// (NULL or "": all) into view (emptied first), as readUsageAnswer does; a change of another
// connection than wireName is left out. An answer whose cursor does not go back past before
// (when before is not 0) is no answer to it: HISTORY_READ_NO_PAGE, so that paging ends.
HistoryRead readHistoryAnswer(const char *reply, int count, int64_t before, const char *wireName,
                              HistoryView *view);
