// client/hosts_view.h: what the gateway's answer to the hosts query says: the names of the
// machines it may wake, as they travel and as a user types them.
#pragma once

#include "net/wire.h"

enum { VIEW_MAX_HOSTS = 700 }; // a 1400-byte answer holds at most 697 names

struct HostsView {
    int count;
    struct {
        char wireName[WIRE_NAME_SIZE]; // as it travels (spaces as 0xA0)
        char name[WIRE_NAME_SIZE];     // as a user types it (0xA0 as spaces)
    } hosts[VIEW_MAX_HOSTS];
};

// Reads reply (terminated) into view when it is an answer to HOSTS_QUERY (HOSTS_REPLY_HEAD,
// then one name a line; a text after the last line feed is no name) and returns true; any
// other reply returns false and leaves view alone. A name longer than WIRE_NAME_SIZE - 1 bytes
// is cut.
bool readHostsReply(const char *reply, HostsView *view);
