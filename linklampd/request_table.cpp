// linklampd/request_table.cpp: the table of requests and the lookup of a datagram's word.
#include "linklampd/request_table.h"

#include <string.h>

const RequestRow REQUEST_TABLE[] = {
    {false, NAMED_DIAL, "status", CLIENTS_STATUS, RATE_STATUS, TARGET_NONE, NULL},
    {true, NAMED_DIAL, "dial", CLIENTS_CONTROL, RATE_STATUS, TARGET_CONNECTION,
     startConnectionAction},
    {true, NAMED_HANGUP, "hang-up", CLIENTS_CONTROL, RATE_STATUS, TARGET_CONNECTION,
     startConnectionAction},
    {true, NAMED_WAKE, "wake", CLIENTS_WAKE, RATE_WAKE, TARGET_HOST, startWake},
};
const int REQUEST_TABLE_SIZE = (int)(sizeof REQUEST_TABLE / sizeof REQUEST_TABLE[0]);

const char *requestRowWord(const RequestRow *row) {
    return row->named ? requestWord(row->request) : STATUS_QUERY;
}

const RequestRow *findRequestRow(const unsigned char *text, size_t textLength) {
    for (const RequestRow &row : REQUEST_TABLE) {
        const char *word = requestRowWord(&row);
        size_t n = strlen(word);
        bool match = (row.named ? textLength >= n : textLength == n) && memcmp(text, word, n) == 0;
        if (match)
            return &row;
    }
    return NULL;
}
