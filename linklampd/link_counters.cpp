// linklampd/link_counters.cpp: interface counters over rtnetlink and the address by ioctl. The
// counters come from rtnetlink rather than /sys/class/net/IF/statistics: a netlink socket
// always speaks of the network namespace the service runs in, where sysfs shows that of whoever
// mounted it, and one request reads both counters as 64-bit values without opening any file.
#include "linklampd/link_counters.h"

#include <errno.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int linkFd = -1;      // the rtnetlink socket, opened at the first request and kept
uint32_t linkSeq = 0; // the sequence number of the last request

// Opens the socket once; -1 when that fails.
int linkSocket(void) {
    if (linkFd < 0)
        linkFd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    return linkFd;
}

// Throws away whatever an earlier request left unread (an answer that came late).
void drainLinkSocket(int fd) {
    char junk[4096];
    while (recv(fd, junk, sizeof junk, MSG_DONTWAIT) > 0) {
    }
}

} // namespace

int linkByteCounters(const char *name, uint64_t *rx, uint64_t *tx) {
    size_t nameLength = strlen(name);
    int fd = linkSocket();
    if (fd < 0 || nameLength == 0 || nameLength >= IFNAMSIZ)
        return -1;
    drainLinkSocket(fd);
    struct {
        struct nlmsghdr header;
        struct ifinfomsg info;
        char attributes[RTA_SPACE(IFNAMSIZ)];
    } request;
    memset(&request, 0, sizeof request);
    struct rtattr *attribute = (struct rtattr *)request.attributes;
    attribute->rta_type = IFLA_IFNAME;
    attribute->rta_len = (unsigned short)RTA_LENGTH(nameLength + 1);
    memcpy(RTA_DATA(attribute), name, nameLength);
    request.header.nlmsg_len =
        (uint32_t)(NLMSG_LENGTH(sizeof request.info) + RTA_SPACE(nameLength + 1));
    request.header.nlmsg_type = RTM_GETLINK;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = ++linkSeq;
    request.info.ifi_family = AF_UNSPEC;
    if (send(fd, &request, request.header.nlmsg_len, 0) < 0)
        return -1;
    // The kernel answers a link request while it is sent: the answer waits on the socket when
    // send returns.
    static char answer[16384];
    ssize_t got = recv(fd, answer, sizeof answer, MSG_DONTWAIT);
    if (got <= 0)
        return -1;
    // The messages of the answer, each whole within what was received (NLMSG_OK's test, without
    // its comparison of an unsigned length with a signed one).
    size_t length = (size_t)got;
    for (size_t at = 0; at + sizeof(struct nlmsghdr) <= length;) {
        struct nlmsghdr *h = (struct nlmsghdr *)(answer + at);
        if (h->nlmsg_len < sizeof(struct nlmsghdr) || h->nlmsg_len > length - at)
            break;
        at += NLMSG_ALIGN(h->nlmsg_len);
        if (h->nlmsg_seq != linkSeq || h->nlmsg_type != RTM_NEWLINK)
            continue;
        struct ifinfomsg *info = (struct ifinfomsg *)NLMSG_DATA(h);
        int left = (int)IFLA_PAYLOAD(h);
        for (struct rtattr *a = IFLA_RTA(info); RTA_OK(a, left); a = RTA_NEXT(a, left)) {
            if (a->rta_type != IFLA_STATS64 || RTA_PAYLOAD(a) < sizeof(struct rtnl_link_stats64))
                continue;
            struct rtnl_link_stats64 stats;
            memcpy(&stats, RTA_DATA(a), sizeof stats);
            *rx = stats.rx_bytes;
            *tx = stats.tx_bytes;
            return 0;
        }
    }
    return -1;
}

uint32_t linkIpv4Address(const char *name) {
    struct ifreq request;
    memset(&request, 0, sizeof request);
    if (strlen(name) >= sizeof request.ifr_name)
        return 0;
    memcpy(request.ifr_name, name, strlen(name));
    static int fd = -1; // kept open: looked at about once a second per connection
    if (fd < 0)
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ioctl(fd, SIOCGIFADDR, &request) != 0)
        return 0;
    return ((struct sockaddr_in *)&request.ifr_addr)->sin_addr.s_addr;
}
