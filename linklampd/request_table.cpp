// linklampd/request_table.cpp: the table of requests and the lookup of a datagram's word.
#include "linklampd/request_table.h"

#include <string.h>

// Maps each request text to who may ask it, how it is metered and what carries it out.
// findRequestRow walks the rows in order and the first match wins. requestRowWord reads the
// request column only when named is true, so NAMED_DIAL in the status and hosts rows has no effect
// there.
const RequestRow REQUEST_TABLE[] = {
    {false, NAMED_DIAL, STATUS_QUERY, "status", CLIENTS_STATUS, RATE_STATUS, TARGET_NONE, NULL,
     NULL},
    {true, NAMED_DIAL, NULL, "dial", CLIENTS_CONTROL, RATE_STATUS, TARGET_CONNECTION,
     startConnectionAction, NULL},
    {true, NAMED_HANGUP, NULL, "hang-up", CLIENTS_CONTROL, RATE_STATUS, TARGET_CONNECTION,
     startConnectionAction, NULL},
    {true, NAMED_WAKE, NULL, "wake", CLIENTS_WAKE, RATE_WAKE, TARGET_HOST, startWake, NULL},
    {false, NAMED_DIAL, HOSTS_QUERY, "hosts", CLIENTS_WAKE, RATE_STATUS, TARGET_NONE, NULL,
     buildHostsAnswer},
};
const int REQUEST_TABLE_SIZE = (int)(sizeof REQUEST_TABLE / sizeof REQUEST_TABLE[0]);

const char *requestRowWord(const RequestRow *row) {
    return row->named ? requestWord(row->request) : row->word;
}

const RequestRow *findRequestRow(const unsigned char *text, size_t textLength) {
    for (const RequestRow &row : REQUEST_TABLE) {
        const char *word = requestRowWord(&row);
        size_t n = strlen(word);
        // The length is tested before memcmp, so a text shorter than the word is never read past
        // its end.
        bool match = (row.named ? textLength >= n : textLength == n) && memcmp(text, word, n) == 0;
        if (match)
            return &row;
    }
    return NULL;
}
