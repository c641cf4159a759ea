// linklampd/request_table.cpp: the table of requests and the lookup of a datagram's word.
#include "linklampd/request_table.h"

#include <string.h>

#include "linklampd/connection_details.h"
#include "linklampd/history_answers.h"

const RequestRow REQUEST_TABLE[] = {
    {STATUS_QUERY, false, "status", CLIENTS_STATUS, REFUSAL_NONE, RATE_STATUS, TARGET_NONE, NULL,
     NULL, OPERATION_DIAL, NULL},
    {DIAL_WORD, true, "dial", CLIENTS_CONTROL, REFUSAL_CONTROL_DENIED, RATE_STATUS,
     TARGET_CONNECTION, startConnectionAction, connectionActionNote, OPERATION_DIAL, NULL},
    {HANGUP_WORD, true, "hang-up", CLIENTS_CONTROL, REFUSAL_CONTROL_DENIED, RATE_STATUS,
     TARGET_CONNECTION, startConnectionAction, connectionActionNote, OPERATION_HANGUP, NULL},
    {WAKE_WORD, true, "wake", CLIENTS_WAKE, REFUSAL_WAKE_DENIED, RATE_WAKE, TARGET_HOST, startWake,
     NULL, OPERATION_DIAL, NULL},
    {HOSTS_QUERY, false, "hosts", CLIENTS_WAKE, REFUSAL_HOSTS_DENIED, RATE_STATUS, TARGET_NONE,
     NULL, NULL, OPERATION_DIAL, buildHostsAnswer},
    {DETAILS_WORD, true, "details", CLIENTS_STATUS, REFUSAL_NONE, RATE_STATUS, TARGET_NONE, NULL,
     NULL, OPERATION_DIAL, buildDetailsAnswer},
    {USAGE_WORD, true, "usage", CLIENTS_STATUS, REFUSAL_NONE, RATE_STATUS, TARGET_NONE, NULL, NULL,
     OPERATION_DIAL, buildUsageAnswer},
    {HISTORY_WORD, true, "history", CLIENTS_STATUS, REFUSAL_NONE, RATE_STATUS, TARGET_NONE, NULL,
     NULL, OPERATION_DIAL, buildHistoryAnswer},
};
const int REQUEST_TABLE_SIZE = (int)(sizeof REQUEST_TABLE / sizeof REQUEST_TABLE[0]);

const RequestRow *findRequestRow(const unsigned char *text, size_t textLength) {
    for (const RequestRow &row : REQUEST_TABLE) {
        size_t n = strlen(row.word);
        bool match =
            (row.named ? textLength >= n : textLength == n) && memcmp(text, row.word, n) == 0;
        if (match)
            return &row;
    }
    return NULL;
}
