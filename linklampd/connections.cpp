// linklampd/connections.cpp: what every kind of connection shares: its name in log lines.
#include "linklampd/connections.h"

#include <string.h>

#include "linklampd/service_log.h"

const char *quotedConnectionName(const ConnectionKind *kind, int i, char *out, size_t size) {
    const char *name = kind->name(i);
    return quoteBytes(name, strlen(name), out, size);
}
