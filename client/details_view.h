// client/details_view.h: what the gateway's details answers say of each connection (since when,
// why, its address, its traffic), read page by page into one view; shared by linklampctl and
// linklamp-web.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "net/wire.h"

enum {
    DETAILS_MAX_ENTRIES = 100, // the gateway keeps at most 64 connections
    DETAILS_MAX_PAGES = 99,    // a page is one or two digits
    DETAILS_CAUSE_SIZE = 48,   // "hangup:255.255.255.255:65535" and room to spare
    DETAILS_ADDRESS_SIZE = 16, // a dotted IPv4 address
    DETAILS_REQUEST_SIZE = 16  // "details 99" and its NUL
};

// One connection's details line.
struct DetailsEntry {
    char wireName[WIRE_NAME_SIZE]; // the name as it travels (spaces as 0xA0)
    bool up;
    int64_t since;                  // its last change, seconds since 1970-01-01 UTC
    char cause[DETAILS_CAUSE_SIZE]; // "start", "dial:192.0.2.10:40000", "own", ...
    bool hasAddress;                // address holds its interface's IPv4 address
    char address[DETAILS_ADDRESS_SIZE];
    bool hasRx, hasTx; // the bytes received, sent since it came up (none without an interface)
    uint64_t rx, tx;
};

// The details of the pages read so far.
struct DetailsView {
    int pages; // as the first page read gave it; 0 while none was read
    int count;
    bool flawed; // a line was left out: cut, malformed, or no room
    DetailsEntry entries[DETAILS_MAX_ENTRIES];
};

// How readDetailsAnswer took an answer.
enum DetailsRead {
    DETAILS_READ = 0,    // the page asked for: its lines are in the view
    DETAILS_NO_PAGE = 1, // a details answer, but not of the page asked for (none such)
    DETAILS_NOT_THEM = 2 // no details answer: an older gateway's status reply, or garbage
};

// Empties view.
void clearDetails(DetailsView *view);

// The request for page (1 to DETAILS_MAX_PAGES) into out (DETAILS_REQUEST_SIZE bytes).
void formatDetailsRequest(int page, char *out, size_t size);

// Reads a reply of count bytes (terminated) to the request for page into view: each whole
// line that reads as a details line is added (a name already there is replaced), any other
// line, or a text after the last line feed, is left out and marks the view flawed. view->pages
// is taken from the first page read.
DetailsRead readDetailsAnswer(const char *reply, int count, int page, DetailsView *view);

// The entry whose name as it travels is wireName, or NULL.
const DetailsEntry *findDetails(const DetailsView *view, const char *wireName);

// Seconds since 1970 as ISO 8601 UTC, "2027-01-04T09:46:50Z", into out (at least 21 bytes);
// a time the calendar of this machine cannot show as the plain number.
void formatDetailsTime(int64_t seconds, char *out, size_t size);
