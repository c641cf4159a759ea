// linklampd/source_filter.h: the in-kernel filter of a port-7 socket. A classic BPF program built
// from status_clients and the source-port rule drops every datagram from a stranger (or from a
// port below 1024) before it reaches the socket's queue, so a flood of them neither fills the
// queue nor costs the service a wake-up. The service's own checks stay behind it.
#pragma once

#include "linklampd/config_file.h"

enum {
    // Instructions: two to keep the source, three per network, the drop of a stranger, and
    // four for the port and its two ends.
    SOURCE_FILTER_MAX_INSTRUCTIONS = 2 + 3 * MAX_NETWORKS + 1 + 4
};

// Builds the filter of config's status_clients and the lowest client port and attaches it to
// fd, replacing any filter it had (so a new configuration calls it again with its lists).
// Returns 0, or -1 with errno set. Any thread.
int installSourceFilter(int fd, const ServiceConfig *config);
