// tests/support/request_handlers_none.cpp: the request table's handlers as doubles that do
// nothing, and a history store that was never opened (its words answer "off", with no change
// waiting to be written), for programs that link the request decision without the service's loop.
#include "linklampd/history_service.h"
#include "linklampd/request_table.h"

HistoryStore history;

void startConnectionAction(const Decision *, const char *, int64_t) {}

void startWake(const Decision *, const char *, int64_t) {}

int historyUnwritten(const HeldChange **, int) {
    return 0;
}

uint64_t historyUnwrittenStamp(void) {
    return 0;
}
