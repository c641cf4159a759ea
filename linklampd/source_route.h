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
// Returns whether there was any: then which addresses are this machine's may have changed too.
bool sourceRouteRefresh(void);

// The subscription's descriptor, for the loop to wake on announcements; -1 when not open.
int sourceRouteChangesFd(void);

// Whether the network-order address is one of this machine's own now: the kernel's route to it
// is local, as a bind to it without IP_FREEBIND and the delivery of datagrams to it need. 1 or
// 0, or -1 when the kernel could not be asked.
int sourceRouteIsOwn(uint32_t address);

// True when a datagram from the network-order address source that arrived on the interface of
// index arrivalInterface came in over the interface a route look-up for source gives: loopback
// sources (127.0.0.0/8) only on the loopback interface; this machine's own addresses on any (the
// kernel reports the interface of the address such a datagram went to, and drops one from
// outside as a martian); a source without a route never.
bool sourceRouteMatches(uint32_t source, int arrivalInterface);
