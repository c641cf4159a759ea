// linklampd/source_route.cpp: reverse-path check of request sources with netlink route look-ups,
// cached per source and forgotten on every announced route, link or address change.
#include "linklampd/source_route.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "linklampd/descriptor.h"

namespace {

// The interface index of a source that is one of this machine's own addresses: such a datagram
// was sent here by this machine (the kernel drops one from outside as a martian unless
// accept_local is set) and carries the interface of the address it went to, whatever that is.
// NOT_ASKED: the kernel could not be asked (a request is then refused, never let through).
enum { OWN_ADDRESS = -1, NOT_ASKED = -2 };

struct RouteEntry {
    uint32_t address;   // network order
    int interfaceIndex; // the interface its route leaves by; 0: no route; or OWN_ADDRESS
    bool used;
};

struct SourceRoutes {
    int queryFd;
    int changesFd;
    uint32_t sequence;
    int loopbackIndex;
};

SourceRoutes routes = {-1, -1, 0, 0};
// The cache, apart from the initialised fields above: zero-filled storage whose pages become
// resident as sources are looked up, not all at start-up.
RouteEntry routeEntries[SOURCE_ROUTE_CACHE_SIZE];

// A netlink socket of the routing family bound to groups; -1 with errno set.
int openNetlink(uint32_t groups) {
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return -1;
    struct sockaddr_nl local;
    memset(&local, 0, sizeof local);
    local.nl_family = AF_NETLINK;
    local.nl_groups = groups;
    if (bind(fd, (struct sockaddr *)&local, sizeof local) != 0) {
        return closeKeepingErrno(fd);
    }
    return fd;
}

// Writes only the entries in use, so that entries no source reached stay untouched.
void forgetAll(void) {
    for (RouteEntry &e : routeEntries)
        if (e.used)
            memset(&e, 0, sizeof e);
}

uint32_t routeSlotOf(uint32_t address) {
    uint32_t h = address * 2654435761u;
    return (h ^ (h >> 16)) % SOURCE_ROUTE_CACHE_SIZE;
}

// Asks the kernel which interface its route to address leaves by; OWN_ADDRESS for a local route;
// 0 when there is none; NOT_ASKED when the question could not be asked or got no answer.
int lookUp(uint32_t address) {
    struct {
        struct nlmsghdr header;
        struct rtmsg route;
        char attributes[64];
    } request;
    memset(&request, 0, sizeof request);
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(struct rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = ++routes.sequence;
    request.route.rtm_family = AF_INET;
    request.route.rtm_dst_len = 32;
    struct rtattr *destination =
        (struct rtattr *)((char *)&request + NLMSG_ALIGN(request.header.nlmsg_len));
    destination->rta_type = RTA_DST;
    destination->rta_len = RTA_LENGTH(sizeof address);
    memcpy(RTA_DATA(destination), &address, sizeof address);
    request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + destination->rta_len;
    struct sockaddr_nl kernel;
    memset(&kernel, 0, sizeof kernel);
    kernel.nl_family = AF_NETLINK;
    if (sendto(routes.queryFd, &request, request.header.nlmsg_len, 0, (struct sockaddr *)&kernel,
               sizeof kernel) < 0)
        return NOT_ASKED;
    union {
        char bytes[4096];
        struct nlmsghdr align;
    } answer;
    for (;;) {
        ssize_t n = recv(routes.queryFd, answer.bytes, sizeof answer.bytes, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return NOT_ASKED;
        size_t left = (size_t)n;
        for (struct nlmsghdr *h = &answer.align; NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_seq != routes.sequence)
                continue; // the answer to an earlier question that timed out
            if (h->nlmsg_type != RTM_NEWROUTE)
                return 0; // NLMSG_ERROR: no route (ENETUNREACH and the like)
            struct rtmsg *route = (struct rtmsg *)NLMSG_DATA(h);
            if (route->rtm_type == RTN_LOCAL)
                return OWN_ADDRESS;
            int length = (int)RTM_PAYLOAD(h);
            for (struct rtattr *a = RTM_RTA(route); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
                if (a->rta_type == RTA_OIF && RTA_PAYLOAD(a) >= sizeof(int)) {
                    int index;
                    memcpy(&index, RTA_DATA(a), sizeof index);
                    return index;
                }
            }
            return 0;
        }
    }
}

} // namespace

int sourceRouteOpen(void) {
    sourceRouteClose();
    routes.queryFd = openNetlink(0);
    if (routes.queryFd < 0)
        return -1;
    // The kernel answers at once; the time limit only keeps a lost answer from stopping the loop.
    struct timeval limit = {0, 200 * 1000};
    setsockopt(routes.queryFd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    routes.changesFd = openNetlink(RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE);
    if (routes.changesFd < 0) {
        int saved = errno;
        sourceRouteClose();
        errno = saved;
        return -1;
    }
    routes.loopbackIndex = (int)if_nametoindex("lo");
    forgetAll();
    return 0;
}

void sourceRouteClose(void) {
    if (routes.queryFd >= 0)
        close(routes.queryFd);
    if (routes.changesFd >= 0)
        close(routes.changesFd);
    routes.queryFd = routes.changesFd = -1;
}

bool sourceRouteRefresh(void) {
    if (routes.changesFd < 0)
        return false;
    bool changed = false;
    char buffer[8192];
    for (;;) {
        ssize_t n = recv(routes.changesFd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            changed = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == ENOBUFS) {
            changed = true; // announcements were lost: whatever they said, look again
            continue;
        }
        break;
    }
    if (changed)
        forgetAll();
    return changed;
}

int sourceRouteChangesFd(void) {
    return routes.changesFd;
}

int sourceRouteIsOwn(uint32_t address) {
    if (routes.queryFd < 0)
        return -1;
    int index = lookUp(address);
    return index == NOT_ASKED ? -1 : index == OWN_ADDRESS ? 1 : 0;
}

bool sourceRouteMatches(uint32_t source, int arrivalInterface) {
    bool loopbackSource = (ntohl(source) >> 24) == 127;
    if (loopbackSource || arrivalInterface <= 0)
        return loopbackSource && arrivalInterface > 0 && arrivalInterface == routes.loopbackIndex;
    if (routes.queryFd < 0)
        return false;
    uint32_t start = routeSlotOf(source);
    RouteEntry *entry = &routeEntries[start];
    for (uint32_t k = 0; k < SOURCE_ROUTE_PROBE_LENGTH; k++) {
        RouteEntry *e = &routeEntries[(start + k) % SOURCE_ROUTE_CACHE_SIZE];
        if (e->used && e->address == source)
            return e->interfaceIndex == OWN_ADDRESS || e->interfaceIndex == arrivalInterface;
        if (!e->used) {
            entry = e;
            break;
        }
    }
    // Not known (a full probe run gives up its first slot).
    entry->address = source;
    entry->interfaceIndex = lookUp(source);
    entry->used = true;
    return entry->interfaceIndex == OWN_ADDRESS ||
           (entry->interfaceIndex > 0 && entry->interfaceIndex == arrivalInterface);
}
