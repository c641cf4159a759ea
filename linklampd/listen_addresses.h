// linklampd/listen_addresses.h: which listen addresses are served: those that are this machine's
// own now, looked at again whenever netlink announces a route, link or address change.
#pragma once

#include <string>

// Sets whether each socket of service.sockets is served, without a log line (the start's line
// says it). The route look-up (sourceRouteOpen) must be open. Main thread.
void listenAddressesFirstLook(void);

// Takes the waiting change announcements (forgetting the looked-up routes, see
// sourceRouteRefresh) and, when there were any or the last look could not ask the kernel, looks
// at the listen addresses again: one log line for each that starts or stops being served, and
// the datagrams still waiting on one that stopped are thrown away, so that nothing is answered
// from an address that is gone. Called by the loop before it receives.
void listenAddressesRefresh(void);

// The served and the awaited addresses as "A:7, B:7", for the start's log line.
void listenAddressesDescribe(std::string *served, std::string *awaited);
