// linklampd/wake_sender.cpp: deciding on wake requests and sending their magic packets. A packet
// leaves through the host's interface only: the socket is bound to that device (allowed without
// privileges on an unbound socket since Linux 5.7) and each datagram names the interface in
// IP_PKTINFO as well, so that even without the binding the route is looked up for it alone.
#include "linklampd/wake_sender.h"

#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "linklampd/daemon_log.h"
#include "net/exchange.h"

namespace {

// One wake whose packets are still being sent.
struct PendingWake {
    bool used;
    unsigned char packet[WAKE_PACKET_SIZE];
    size_t length;
    char interfaceName[IFNAMSIZ];
    unsigned interfaceIndex;
    struct sockaddr_in target; // the directed broadcast and the host's port
    int fd;                    // opened for the first packet, closed after the last
    int left;                  // packets still to send
    int failed;                // packets the kernel did not take
    int lastError;
    int64_t dueMs;
    char name[LOG_QUOTED_SIZE]; // the host's name, quoted, for log lines
};

// The wake part's state: written by wakeServiceSetUp, wakeRequest and wakeTick, all on the main
// thread.
struct WakeService {
    WakeConfig config;
    NetworkList clients;
    RateTable sourceRates; // keyed by the source address
    RateTable hostRates;   // keyed by a hash of the host's wire name (stable across reloads)
    PendingWake pending[MAX_PENDING_WAKES];
};

WakeService wake;

// A 32-bit FNV-1a hash of the name, the key of its host's bucket.
uint32_t nameKey(const std::string &name) {
    uint32_t h = 2166136261u;
    for (unsigned char c : name)
        h = (h ^ c) * 16777619u;
    return h;
}

// The configured host whose wire name is exactly the bytes, or -1.
int findHost(const char *name, size_t length) {
    for (size_t i = 0; i < wake.config.hosts.size(); i++) {
        const std::string &w = wake.config.hosts[i].wireName;
        if (w.size() == length && memcmp(w.data(), name, length) == 0)
            return (int)i;
    }
    return -1;
}

// Looks up the primary IPv4 address of the interface and its network's directed broadcast.
// Returns 0, or -1 with *why set to what is wrong.
int interfaceBroadcast(const char *interfaceName, unsigned *index, uint32_t *address,
                       uint32_t *broadcast, int *prefix, const char **why) {
    *index = if_nametoindex(interfaceName);
    if (*index == 0) {
        *why = "the interface does not exist";
        return -1;
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *why = "no socket to look at the interface with";
        return -1;
    }
    struct ifreq request;
    memset(&request, 0, sizeof request);
    snprintf(request.ifr_name, sizeof request.ifr_name, "%s", interfaceName);
    int result = -1;
    uint32_t mask = 0;
    if (ioctl(fd, SIOCGIFADDR, &request) != 0) {
        *why = "the interface has no IPv4 address";
    } else {
        *address = ((struct sockaddr_in *)&request.ifr_addr)->sin_addr.s_addr;
        if (ioctl(fd, SIOCGIFNETMASK, &request) != 0) {
            *why = "the netmask of the interface's address cannot be read";
        } else {
            mask = ((struct sockaddr_in *)&request.ifr_netmask)->sin_addr.s_addr;
            *prefix = __builtin_popcount(mask);
            if (directedBroadcast(*address, mask, broadcast) != 0)
                *why = "the interface's IPv4 network (a /31, /32 or no prefix) has no broadcast "
                       "address";
            else
                result = 0;
        }
    }
    close(fd);
    return result;
}

// Sends the next packet of p through its interface; counts a failure.
void sendOne(PendingWake *p) {
    if (p->fd < 0) {
        p->fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (p->fd >= 0) {
            int on = 1;
            setsockopt(p->fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
            // Refused only by kernels before 5.7 without CAP_NET_RAW; IP_PKTINFO still holds.
            (void)setsockopt(p->fd, SOL_SOCKET, SO_BINDTODEVICE, p->interfaceName,
                             (socklen_t)strlen(p->interfaceName));
        }
    }
    p->left--;
    if (p->fd < 0) {
        p->failed++;
        p->lastError = errno;
        return;
    }
    struct iovec io;
    io.iov_base = p->packet;
    io.iov_len = p->length;
    union {
        char buffer[CMSG_SPACE(sizeof(struct in_pktinfo))];
        struct cmsghdr align;
    } control;
    memset(&control, 0, sizeof control);
    struct msghdr message;
    memset(&message, 0, sizeof message);
    message.msg_name = &p->target;
    message.msg_namelen = sizeof p->target;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control.buffer;
    message.msg_controllen = sizeof control.buffer;
    struct cmsghdr *c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(struct in_pktinfo));
    struct in_pktinfo info;
    memset(&info, 0, sizeof info);
    info.ipi_ifindex = (int)p->interfaceIndex;
    memcpy(CMSG_DATA(c), &info, sizeof info);
    if (sendmsg(p->fd, &message, MSG_DONTWAIT) != (ssize_t)p->length) {
        p->failed++;
        p->lastError = errno;
    }
}

// Ends p: closes its socket and logs the packets that did not go out.
void finish(PendingWake *p) {
    if (p->fd >= 0)
        close(p->fd);
    p->fd = -1;
    if (p->failed > 0)
        logLine("wake of %s: %d packet%s could not be sent through %s: %s", p->name, p->failed,
                p->failed == 1 ? "" : "s", p->interfaceName, strerror(p->lastError));
    p->used = false;
}

} // namespace

void wakeServiceSetUp(const WakeConfig *config, const NetworkList *controlClients, bool keepState) {
    wake.config = *config;
    wake.clients = config->clientsGiven ? config->clients : *controlClients;
    if (keepState)
        return;
    rateTableClear(&wake.sourceRates);
    rateTableClear(&wake.hostRates);
    for (PendingWake &p : wake.pending) {
        if (p.used && p.fd >= 0)
            close(p.fd);
        p.used = false;
        p.fd = -1;
    }
}

int wakeHostCount(void) {
    return (int)wake.config.hosts.size();
}

void wakeRequest(const char *name, size_t length, uint32_t sourceAddress, const char *from,
                 RefusalLog *refusals, int64_t nowMs) {
    char quotedName[LOG_QUOTED_SIZE];
    quoteBytes(name, length, quotedName, sizeof quotedName);
    if (!networkListContains(&wake.clients, sourceAddress)) {
        if (refusalCount(refusals, REFUSAL_WAKE_DENIED, MALFORMED_NONE, from, nowMs))
            logLine("wake of %s from %s refused: not in wake_clients; answered with the status",
                    quotedName, from);
        return;
    }
    int i = findHost(name, length);
    if (i < 0) {
        if (refusalCount(refusals, REFUSAL_UNKNOWN_NAME, MALFORMED_NONE, from, nowMs))
            logLine("wake of %s from %s refused: no such host; answered with the status",
                    quotedName, from);
        return;
    }
    const WakeHost &h = wake.config.hosts[i];
    bool sourceOk =
        rateCheck(&wake.sourceRates, &wake.config.sourceRate, sourceAddress, nowMs) == RATE_PASS;
    bool hostOk = sourceOk && rateCheck(&wake.hostRates, &wake.config.hostRate, nameKey(h.wireName),
                                        nowMs) == RATE_PASS;
    if (!sourceOk || !hostOk) {
        if (refusalCount(refusals, REFUSAL_WAKE_LIMITED, MALFORMED_NONE, from, nowMs))
            logLine("wake of %s from %s refused: past the wake rate of %s; nothing sent",
                    quotedName, from, sourceOk ? "the host" : "the source");
        return;
    }
    char interfaceText[LOG_QUOTED_SIZE];
    quoteBytes(h.interfaceName.data(), h.interfaceName.size(), interfaceText, sizeof interfaceText);
    unsigned index = 0;
    uint32_t address = 0, broadcast = 0;
    int prefix = 0;
    const char *why = "";
    if (interfaceBroadcast(h.interfaceName.c_str(), &index, &address, &broadcast, &prefix, &why) !=
        0) {
        logLine("wake of %s requested by %s failed: interface %s: %s; nothing sent", quotedName,
                from, interfaceText, why);
        return;
    }
    PendingWake *p = NULL;
    for (PendingWake &slot : wake.pending)
        if (!slot.used && p == NULL)
            p = &slot;
    if (p == NULL) {
        logLine("wake of %s requested by %s failed: %d wakes are being sent already; nothing sent",
                quotedName, from, (int)MAX_PENDING_WAKES);
        return;
    }
    memset(p, 0, sizeof *p);
    p->used = true;
    p->fd = -1;
    p->length = buildWakePacket(&h, p->packet);
    snprintf(p->interfaceName, sizeof p->interfaceName, "%s", h.interfaceName.c_str());
    p->interfaceIndex = index;
    p->target.sin_family = AF_INET;
    p->target.sin_addr.s_addr = broadcast;
    p->target.sin_port = htons(h.port);
    p->left = h.repeat;
    p->dueMs = nowMs;
    snprintf(p->name, sizeof p->name, "%s", quotedName);
    char target[ADDRESS_TEXT_SIZE], own[INET_ADDRSTRLEN];
    struct in_addr a;
    a.s_addr = address;
    inet_ntop(AF_INET, &a, own, sizeof own);
    logLine("wake of %s requested by %s: %d packet%s of %zu bytes for %02x-%02x-%02x-%02x-%02x-%02x"
            "%s to %s through %s (%s/%d)",
            quotedName, from, h.repeat, h.repeat == 1 ? "" : "s", p->length, h.mac[0], h.mac[1],
            h.mac[2], h.mac[3], h.mac[4], h.mac[5], h.hasPassword ? " with its password" : "",
            formatEndpoint(broadcast, h.port, target, sizeof target), interfaceText, own, prefix);
    wakeTick(nowMs);
}

bool wakeHostList(uint32_t sourceAddress, char *out, size_t size, size_t *length) {
    *length = 0;
    if (!networkListContains(&wake.clients, sourceAddress))
        return false;
    size_t used = strlen(HOSTS_REPLY_HEAD);
    if (used > size)
        return false;
    memcpy(out, HOSTS_REPLY_HEAD, used);
    for (const WakeHost &h : wake.config.hosts) {
        if (used + h.wireName.size() + 1 > size)
            break;
        memcpy(out + used, h.wireName.data(), h.wireName.size());
        used += h.wireName.size();
        out[used++] = '\n';
    }
    *length = used;
    return true;
}

void wakeTick(int64_t nowMs) {
    for (PendingWake &p : wake.pending) {
        if (!p.used || nowMs < p.dueMs)
            continue;
        sendOne(&p);
        p.dueMs = nowMs + WAKE_REPEAT_GAP_MS;
        if (p.left <= 0)
            finish(&p);
    }
}

int wakePollTimeout(int64_t nowMs, int timeoutMs) {
    for (const PendingWake &p : wake.pending) {
        if (!p.used)
            continue;
        int64_t left = p.dueMs - nowMs;
        if (left < 0)
            left = 0;
        if (left < timeoutMs)
            timeoutMs = (int)left;
    }
    return timeoutMs;
}
