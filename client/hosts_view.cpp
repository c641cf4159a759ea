// client/hosts_view.cpp: reading the gateway's answer to the hosts query.
#include "client/hosts_view.h"

#include <string.h>

bool readHostsReply(const char *reply, HostsView *view) {
    size_t head = strlen(HOSTS_REPLY_HEAD);
    if (strncmp(reply, HOSTS_REPLY_HEAD, head) != 0)
        return false;
    view->count = 0;
    size_t offset = 0;
    const char *entry;
    size_t length;
    while (view->count < VIEW_MAX_HOSTS && nextEntry(reply + head, &offset, &entry, &length)) {
        size_t kept = length < WIRE_NAME_SIZE - 1 ? length : WIRE_NAME_SIZE - 1;
        char *wire = view->hosts[view->count].wireName;
        char *name = view->hosts[view->count].name;
        memcpy(wire, entry, kept);
        wire[kept] = '\0';
        memcpy(name, wire, kept + 1);
        nbspToSpaces(name);
        view->count++;
    }
    return true;
}
