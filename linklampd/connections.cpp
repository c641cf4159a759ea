// linklampd/connections.cpp: what every kind of connection shares: its name in log lines.
#include "linklampd/connections.h"

#include <string.h>

#include "linklampd/service_log.h"

const char *operationName(ConnectionOperation operation) {
    return operation == OPERATION_DIAL ? "dial" : "hang-up";
}

const char *quotedConnectionName(const ConnectionKind *kind, int i, char *out, size_t size) {
    const char *name = kind->name(i);
    return quoteBytes(name, strlen(name), out, size);
}

void logConnectionLines(const ConnectionKind *kind, int count) {
    for (int i = 0; i < count; i++) {
        char name[LOG_QUOTED_SIZE], what[512];
        kind->describe(i, what, sizeof what);
        logLine("connection %s: %s", quotedConnectionName(kind, i, name, sizeof name), what);
    }
}
