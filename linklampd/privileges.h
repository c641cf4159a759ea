// linklampd/privileges.h: giving up privileges once the port-7 sockets are bound.
#pragma once

#include <stddef.h>

// After binding: started as root, becomes user (with its groups, so that for example membership
// of dip applies to the commands) and checks that root cannot be taken back; root without a
// user is refused unless allowRoot (then it stays root, with a warning). Started as another user,
// drops every capability (such as CAP_NET_BIND_SERVICE from the unit), ambient ones included, so no
// command inherits them. Returns 0, or -1 with a message in error.
int dropPrivileges(const char *user, bool allowRoot, char *error, size_t size);
