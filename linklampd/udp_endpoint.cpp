// linklampd/udp_endpoint.cpp: port-7 UDP sockets with IP_PKTINFO for replies from the right
// address.
#include "linklampd/udp_endpoint.h"

#include <errno.h>
#include <linux/sock_diag.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "linklampd/descriptor.h"

// The options are set before bind because SO_REUSEADDR and IP_FREEBIND matter at that moment. Each
// failure after the socket exists closes it while keeping errno, so the caller can report the real
// cause.
int udpEndpointOpen(const struct in_addr *address, uint16_t port, PortSharing sharing) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int on = 1;
    // For PORT_EXCLUSIVE the first half is false without any call, and only IP_PKTINFO is set. A
    // failure there is fatal, since without it nobody could tell which address a request went to.
    if ((sharing == PORT_SHARED && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) ||
        setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0) {
        return closeKeepingErrno(fd);
    }
    // An address that is not this machine's yet is bound all the same (IP_FREEBIND), so that it
    // can be served once it appears, long after the privilege to bind port 7 is gone.
    if (address->s_addr != htonl(INADDR_ANY) &&
        setsockopt(fd, IPPROTO_IP, IP_FREEBIND, &on, sizeof on) != 0)
        return closeKeepingErrno(fd);
    // A smaller queue than asked for (rmem_max) still works, only with less room for a burst.
    int queue = UDP_RECEIVE_QUEUE_BYTES;
    (void)setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &queue, sizeof queue);
    struct sockaddr_in local;
    memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    // Only the port needs converting; the address is in network order already.
    local.sin_port = htons(port);
    local.sin_addr = *address;
    if (bind(fd, (struct sockaddr *)&local, sizeof local) != 0) {
        return closeKeepingErrno(fd);
    }
    return fd;
}

// The destination and local addresses and the arrival interface of a received message's
// IP_PKTINFO, zero without one.
static void takePacketInfo(struct msghdr *message, struct in_addr *destination,
                           struct in_addr *local, int *interfaceIndex) {
    memset(destination, 0, sizeof *destination);
    memset(local, 0, sizeof *local);
    *interfaceIndex = 0;
    for (struct cmsghdr *c = CMSG_FIRSTHDR(message); c != NULL; c = CMSG_NXTHDR(message, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            struct in_pktinfo info;
            // Copied out because the control data need not be aligned for the structure. The two
            // addresses can differ: for a broadcast, ipi_addr is the broadcast address and
            // ipi_spec_dst one of this machine's own, usable as a reply's source.
            memcpy(&info, CMSG_DATA(c), sizeof info);
            *destination = info.ipi_addr;
            *local = info.ipi_spec_dst;
            *interfaceIndex = info.ipi_ifindex;
        }
    }
}

// A count above 64 is cut to 64, so a full batch does not mean that the queue is empty.
int udpEndpointReceiveBatch(int fd, UdpDatagram *datagrams, int count) {
    enum { MAX_BATCH = 64 };
    if (count > MAX_BATCH)
        count = MAX_BATCH;
    struct mmsghdr messages[MAX_BATCH];
    struct iovec parts[MAX_BATCH];
    // One buffer for each message; the union gives the bytes the alignment that the CMSG macros
    // expect.
    union {
        char bytes[CMSG_SPACE(sizeof(struct in_pktinfo))];
        struct cmsghdr align;
    } controls[MAX_BATCH];
    memset(messages, 0, sizeof(messages[0]) * (size_t)count);
    // The kernel overwrites the name and control lengths with what it filled in, so they are set
    // afresh for every call.
    for (int i = 0; i < count; i++) {
        parts[i].iov_base = datagrams[i].data;
        parts[i].iov_len = sizeof datagrams[i].data;
        messages[i].msg_hdr.msg_name = &datagrams[i].source;
        messages[i].msg_hdr.msg_namelen = sizeof datagrams[i].source;
        messages[i].msg_hdr.msg_iov = &parts[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_control = controls[i].bytes;
        messages[i].msg_hdr.msg_controllen = sizeof controls[i].bytes;
    }
    int n = recvmmsg(fd, messages, (unsigned)count, MSG_DONTWAIT | MSG_TRUNC, NULL);
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    // Only the first n entries are valid. A datagram of 3000 bytes leaves 2048 in data but a
    // length of 3000, so a reader must compare length with UDP_BATCH_BUFFER before using it.
    for (int i = 0; i < n; i++) {
        // With MSG_TRUNC a datagram's full length is reported even when it was cut.
        datagrams[i].length = messages[i].msg_len;
        takePacketInfo(&messages[i].msg_hdr, &datagrams[i].destination, &datagrams[i].local,
                       &datagrams[i].interfaceIndex);
    }
    return n;
}

// The message keeps a pointer to control, which must therefore live until the send is done.
void setPacketInfo(struct msghdr *message, PacketInfoControl *control, int interfaceIndex,
                   const struct in_addr *source) {
    memset(control, 0, sizeof *control);
    // Buffer and length have to be set before CMSG_FIRSTHDR, which gives NULL when the length has
    // no room for a header.
    message->msg_control = control->bytes;
    message->msg_controllen = sizeof control->bytes;
    struct cmsghdr *c = CMSG_FIRSTHDR(message);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    // CMSG_LEN leaves out the padding at the end that CMSG_SPACE counts: on a 64-bit machine 28
    // bytes in a buffer of 32.
    c->cmsg_len = CMSG_LEN(sizeof(struct in_pktinfo));
    struct in_pktinfo info;
    memset(&info, 0, sizeof info);
    info.ipi_ifindex = interfaceIndex;
    // When sending, the kernel takes the source address from ipi_spec_dst; left zero, it chooses
    // one itself.
    if (source != NULL)
        info.ipi_spec_dst = *source;
    memcpy(CMSG_DATA(c), &info, sizeof info);
}

// Fills message to send part to target, from the local address from unless it is the wildcard.
static void prepareSend(struct msghdr *message, struct iovec *part, PacketInfoControl *control,
                        const struct sockaddr_in *target, const struct in_addr *from) {
    // The zeroes also mean "no control message", which is how a reply from the wildcard address
    // goes out.
    memset(message, 0, sizeof *message);
    message->msg_name = const_cast<struct sockaddr_in *>(target);
    message->msg_namelen = sizeof *target;
    message->msg_iov = part;
    message->msg_iovlen = 1;
    if (from != NULL && from->s_addr != INADDR_ANY)
        setPacketInfo(message, control, 0, from);
}

// Works in runs of at most 64: 150 replies go as 64, 64 and 22. It only ever sets sent to true, so
// the caller must have cleared it beforehand.
int udpEndpointSendBatch(int fd, UdpReply *replies, int count) {
    enum { MAX_BATCH = 64 };
    struct mmsghdr messages[MAX_BATCH];
    struct iovec parts[MAX_BATCH];
    PacketInfoControl controls[MAX_BATCH];
    int sent = 0;
    for (int start = 0; start < count; start += MAX_BATCH) {
        int n = count - start < MAX_BATCH ? count - start : MAX_BATCH;
        for (int i = 0; i < n; i++) {
            const UdpReply &r = replies[start + i];
            parts[i].iov_base = const_cast<void *>(r.data);
            parts[i].iov_len = r.length;
            prepareSend(&messages[i].msg_hdr, &parts[i], &controls[i], &r.target, &r.from);
            messages[i].msg_len = 0;
        }
        int done = 0;
        // sendmmsg stops at the first reply that fails and returns the number before it. If the
        // fourth of five fails, the first call returns 3, the second fails and skips it, and the
        // third sends the last: four sent. Each round advances done or repeats after a signal.
        while (done < n) {
            int k = sendmmsg(fd, messages + done, (unsigned)(n - done), MSG_DONTWAIT);
            if (k < 0 && errno == EINTR)
                continue;
            if (k <= 0) {
                done++; // this reply cannot go out (full queue, unreachable): skip it
                continue;
            }
            for (int i = done; i < done + k; i++)
                replies[start + i].sent = true;
            sent += k;
            done += k;
        }
    }
    return sent;
}

// The limit of 1,048,576 lets the loop end even while a flood refills the queue as fast as it is
// emptied.
int udpEndpointDiscard(int fd) {
    enum { MOST = 1 << 20 };
    int discarded = 0;
    char byte;
    while (discarded < MOST) {
        // One byte of room is enough, as each recv removes a whole datagram. A result of 0 is an
        // empty datagram and counts too; only a negative one ends the loop.
        ssize_t n = recv(fd, &byte, sizeof byte, MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        discarded++;
    }
    return discarded;
}

uint32_t udpEndpointDrops(int fd) {
    uint32_t info[SK_MEMINFO_VARS];
    memset(info, 0, sizeof info);
    socklen_t size = sizeof info;
    // The kernel writes back how much it filled in. The drop counter has index 8, so fewer than 36
    // bytes means it was not reported. A caller cannot tell the 0 returned then from a socket
    // without drops.
    if (getsockopt(fd, SOL_SOCKET, SO_MEMINFO, info, &size) != 0 ||
        size < (socklen_t)((SK_MEMINFO_DROPS + 1) * sizeof info[0]))
        return 0;
    return info[SK_MEMINFO_DROPS];
}
