// tests/support/request_handlers_none.cpp: the request table's handlers as doubles that do
// nothing, for programs that link the request decision without the service's loop.
#include "linklampd/request_table.h"

void startConnectionAction(const Decision *, const char *, int64_t) {}

void startWake(const Decision *, const char *, int64_t) {}
