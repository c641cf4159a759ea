// linklampd/source_route.h: the reverse-path check of requests. A request counts only when it
// arrived on the interface through which this machine reaches its source, so that a datagram
// sent from the WAN side with a LAN client's address is refused whatever the kernel's rp_filter.
// Route look-ups go to the kernel over netlink once per source and are kept until a route, link
// or address change is announced on a netlink subscription.
#pragma once

#include <stdint.h>

enum { SOURCE_ROUTE_CACHE_SIZE = 4096, SOURCE_ROUTE_PROBE_LENGTH = 8 };

// Opens the netlink sockets (a query socket and a subscription to route, link and IPv4 address
// changes). Returns 0, or -1 with errno set. Main thread.
int sourceRouteOpen(void);

// Closes them.
void sourceRouteClose(void);

// Takes the change announcements waiting on the subscription and forgets every route looked up
// when there was any (or when announcements were lost). Called before each batch of datagrams.
void sourceRouteRefresh(void);

// True when a datagram from the network-order address source that arrived on the interface of
// index arrivalInterface came in over the interface a route look-up for source gives: loopback
// sources (127.0.0.0/8) only on the loopback interface; this machine's own addresses on any (the
// kernel reports the interface of the address such a datagram went to, and drops one from
// outside as a martian); a source without a route never.
bool sourceRouteMatches(uint32_t source, int arrivalInterface);
