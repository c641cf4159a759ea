// linklampd/link_counters.h: an interface's byte counters and IPv4 address as the kernel has
// them, read without waiting. Main thread.
#pragma once

#include <stdint.h>

// The bytes the interface name has received and sent (IFLA_STATS64 of an rtnetlink link
// request, over one socket kept open), into *rx and *tx. Returns 0, or -1 when the interface
// does not exist or the kernel did not answer at once.
int linkByteCounters(const char *name, uint64_t *rx, uint64_t *tx);

// The primary IPv4 address of the interface name (network order, SIOCGIFADDR), or 0 when it
// has none or does not exist.
uint32_t linkIpv4Address(const char *name);
