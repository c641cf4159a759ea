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

#include "linklampd/service_log.h"
#include "linklampd/udp_endpoint.h"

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
    PendingWake pending[MAX_PENDING_WAKES];
};

WakeService wake;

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
    PacketInfoControl control;
    struct msghdr message;
    memset(&message, 0, sizeof message);
    message.msg_name = &p->target;
    message.msg_namelen = sizeof p->target;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    setPacketInfo(&message, &control, (int)p->interfaceIndex, NULL);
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

int directedBroadcast(uint32_t address, uint32_t netmask, uint32_t *broadcast) {
    uint32_t mask = ntohl(netmask);
    uint32_t hostBits = ~mask;
    if ((hostBits & (hostBits + 1)) != 0) // not ones followed by zeros
        return -1;
    // /0 is no network to broadcast on; /31 (two peers, RFC 3021) and /32 have no broadcast.
    if (mask == 0 || hostBits < 3)
        return -1;
    *broadcast = htonl((ntohl(address) & mask) | hostBits);
    return 0;
}

size_t buildWakePacket(const WakeHost *host, unsigned char packet[WAKE_PACKET_SIZE]) {
    uint32_t mac[6];
    for (int i = 0; i < 6; i++)
        mac[i] = host->mac[i];
    buildMagicPacket(mac, packet);
    if (!host->hasPassword)
        return MAGIC_PACKET_SIZE;
    memcpy(packet + MAGIC_PACKET_SIZE, host->password, WAKE_PASSWORD_SIZE);
    return WAKE_PACKET_SIZE;
}

void wakeServiceSetUp(const WakeConfig *config, const NetworkList *controlClients, bool keepState,
                      DecisionState *state) {
    wake.config = *config;
    state->wakeClients = config->clientsGiven ? config->clients : *controlClients;
    state->wakeSourceRate = config->sourceRate;
    state->wakeHostRate = config->hostRate;
    state->hostCount = 0;
    for (const WakeHost &h : config->hosts) {
        HostView *v = &state->hosts[state->hostCount++];
        snprintf(v->wireName, sizeof v->wireName, "%s", h.wireName.c_str());
        v->wireLength = h.wireName.size();
        v->key = hostKey(h.wireName.data(), h.wireName.size());
    }
    if (keepState)
        return;
    rateTableClear(&state->wakeSourceRates);
    rateTableClear(&state->wakeHostRates);
    // Only slots in use are written (a slot's other fields count only while it is used): the
    // pages of slots never used stay untouched and so not resident.
    for (PendingWake &p : wake.pending) {
        if (!p.used)
            continue;
        if (p.fd >= 0)
            close(p.fd);
        p.used = false;
        p.fd = -1;
    }
}

int wakeHostCount(void) {
    return (int)wake.config.hosts.size();
}

void startWake(const Decision *d, const char *from, int64_t nowMs) {
    // The host's name as configured (spaces as spaces), not as it travelled.
    const WakeHost &h = wake.config.hosts[(size_t)d->target];
    char quotedName[LOG_QUOTED_SIZE];
    quoteBytes(h.name.data(), h.name.size(), quotedName, sizeof quotedName);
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
