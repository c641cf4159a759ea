// net/wire.h: the wire of the status exchange, which all four programs link: every size on the
// wire, the request words and their one formatter, the reply and name rules, the magic packet.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The sizes on the wire; every buffer that holds a request, a name or a reply is one of these.
enum {
    RECEIVE_LIMIT = 1400,                  // the longest datagram either end sends or reads
    REPLY_BUFFER_SIZE = RECEIVE_LIMIT + 1, // a reply and its terminating NUL
    REQUEST_SIZE = 263,                    // "hangup ", a 255-character name and the NUL
    WIRE_NAME_SIZE = 256                   // a name as it travels: 255 bytes and its NUL
};

// The status query, sent with its NUL: 8 bytes.
#define STATUS_QUERY "connect"

// The query for the names of the machines the gateway may wake, sent with its NUL; answered only
// to the gateway's wake clients, by HOSTS_REPLY_HEAD and one name a line (as it travels, each
// ended by a line feed). The tray program never sends it.
#define HOSTS_QUERY "hosts"
#define HOSTS_REPLY_HEAD "hosts\n"

// The query for a page of the connections' details (since when, why, address, traffic), sent
// with its NUL as DETAILS_WORD and the page's number, "details 1" first; answered only to the
// gateway's status clients, by DETAILS_REPLY_HEAD, "PAGE/PAGES", a line feed and one line per
// connection. The tray program never sends it.
#define DETAILS_WORD "details "
#define DETAILS_REPLY_HEAD "details "
// The pages of what the gateway keeps, asked by status clients (the tray program never sends
// them), each sent with its NUL and answered in one datagram of at most RECEIVE_LIMIT bytes:
//   USAGE_WORD "P PAGE NAME": the usage records of connection NAME (as it travels), P 'h' for
//     hours, 'd' for days, 'm' for months, PAGE from 0 (the newest). Answered by
//     "usage P PAGE PAGES\n" and up to USAGE_PAGE_ROWS lines "START ONLINE RX TX\n", newest first:
//     START the period's local start (hours "2027-01-04T10:00+0100", days and months
//     "2027-01-04"), ONLINE whole seconds, RX and TX bytes, or "-" for a period without counters.
//   HISTORY_WORD "BEFORE" or "BEFORE NAME": the state changes (of connection NAME, or of all)
//     older than the cursor BEFORE (0: from the newest). Answered by "history NEXT\n" and lines
//     "TIME NAME FROM TO REQUESTER CAUSE\n", newest first, as many as fit: NEXT is the cursor of
//     the next page, 0 after the last; REQUESTER "-" when none; CAUSE the rest of the line.
// Both answer USAGE_OFF / HISTORY_OFF when the gateway keeps nothing, and "usage ?\n" /
// "history ?\n" to a request they cannot read.
#define USAGE_WORD "usage "
#define HISTORY_WORD "history "
#define USAGE_OFF "usage off\n"
#define HISTORY_OFF "history off\n"
enum { USAGE_PAGE_ROWS = 16 };

// Status characters of a reply's first byte.
enum { STATUS_DOWN = '0', STATUS_UP = '1', STATUS_BUSY = '2' };

// Terminates a received datagram of count bytes (0..RECEIVE_LIMIT) in reply.
void terminateReply(char *reply, int count);

// The words the requests that carry a name begin with, the space included.
#define DIAL_WORD "dial "
#define HANGUP_WORD "hangup "
#define WAKE_WORD "wake "

// The requests that carry a name, as the clients send them.
enum NamedRequest { NAMED_DIAL = 0, NAMED_HANGUP = 1, NAMED_WAKE = 2 };

// The word a named request begins with, its space included: DIAL_WORD, HANGUP_WORD or WAKE_WORD.
const char *requestWord(NamedRequest request);

// Formats request's word followed by name into out (size bytes, at least 1; at most size - 1
// characters kept, always terminated). Returns the length kept.
int formatRequest(char *out, size_t size, NamedRequest request, const char *name);

// Replaces every space (0x20) of text by 0xA0, the form in which names travel.
void spacesToNbsp(char *text);
// Replaces every 0xA0 of text by a space: a name as it travels, as a user types and reads it.
void nbspToSpaces(char *text);

// Steps through the entries of a connections text: each entry ends with a line feed, and text
// after the last line feed is no entry. *offset starts at 0. Returns true and sets *entry and
// *length (line feed excluded) for the next entry, false when there is none.
bool nextEntry(const char *text, size_t *offset, const char **entry, size_t *length);

// Takes the connection name from an entry by the active / idle rule, spaces replaced by 0xA0,
// into name (nameSize bytes, cut). Returns true for an active entry (one that can be hung up),
// false for an idle one (whose name is the whole entry).
bool takeConnectionName(const char *entry, char *name, size_t nameSize);

enum { MAGIC_PACKET_SIZE = 102 };

// Builds the Wake-on-LAN magic packet: six 0xFF bytes, then the low 8 bits of the six values 16
// times.
void buildMagicPacket(const uint32_t mac[6], unsigned char packet[MAGIC_PACKET_SIZE]);
