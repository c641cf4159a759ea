// linklampd/listen_addresses.cpp: the served listen addresses, from the kernel's local routes,
// looked at again on netlink announcements, with the interface that holds each for the log.
#include "linklampd/listen_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <stdio.h>
#include <string.h>

#include "linklampd/service.h"
#include "linklampd/service_log.h"
#include "linklampd/source_route.h"
#include "linklampd/udp_endpoint.h"

namespace {

// Set when a look could not ask the kernel about an address: the next refresh looks again.
bool lookAgain = false;

// Puts into name the interface that holds address (the first one getifaddrs lists), or "" when
// no interface has it (a local route of its own, such as 127.0.0.2 or an AnyIP range).
void holderOf(struct in_addr address, char *name, size_t size) {
    name[0] = '\0';
    struct ifaddrs *list = NULL;
    if (getifaddrs(&list) != 0)
        return;
    for (struct ifaddrs *i = list; i != NULL; i = i->ifa_next) {
        if (i->ifa_addr == NULL || i->ifa_addr->sa_family != AF_INET || i->ifa_name == NULL)
            continue;
        const struct sockaddr_in *a = (const struct sockaddr_in *)i->ifa_addr;
        if (a->sin_addr.s_addr == address.s_addr) {
            snprintf(name, size, "%s", i->ifa_name);
            break;
        }
    }
    freeifaddrs(list);
}

// Asks the kernel about every listen address; with logChanges, logs each that starts or stops
// being served and throws away what waits on one that stopped.
void look(bool logChanges) {
    lookAgain = false;
    for (ListenSocket &s : service.sockets) {
        bool own = true;
        if (s.address.s_addr != htonl(INADDR_ANY)) {
            int answer = sourceRouteIsOwn(s.address.s_addr);
            if (answer < 0) {
                lookAgain = true; // keep what it was until the kernel answers
                continue;
            }
            own = answer == 1;
        }
        if (own == s.served)
            continue;
        s.served = own;
        if (!logChanges)
            continue;
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &s.address, text, sizeof text);
        if (own) {
            char holder[IF_NAMESIZE + 1];
            holderOf(s.address, holder, sizeof holder);
            if (holder[0] != '\0')
                logLine("serving %s:%d (the address is now on %s)", text, SERVICE_PORT, holder);
            else
                logLine("serving %s:%d (the address is now this machine's)", text, SERVICE_PORT);
        } else {
            udpEndpointDiscard(s.fd);
            logLine("no longer serving %s:%d: the address is gone", text, SERVICE_PORT);
        }
    }
}

} // namespace

void listenAddressesFirstLook(void) {
    for (ListenSocket &s : service.sockets)
        s.served = s.address.s_addr == htonl(INADDR_ANY);
    look(false);
}

void listenAddressesRefresh(void) {
    if (sourceRouteRefresh() || lookAgain)
        look(true);
}

void listenAddressesDescribe(std::string *served, std::string *awaited) {
    served->clear();
    awaited->clear();
    for (const ListenSocket &s : service.sockets) {
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &s.address, text, sizeof text);
        std::string *list = s.served ? served : awaited;
        *list += list->empty() ? "" : ", ";
        *list += text;
        *list += ":7";
    }
}
