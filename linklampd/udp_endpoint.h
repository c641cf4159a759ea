// linklampd/udp_endpoint.h: UDP sockets on port 7 that know which address a request went to and
// answer from that same address, as a client's connected socket requires.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <stddef.h>
#include <sys/types.h>

// How a port-7 socket holds its port.
enum PortSharing {
    PORT_EXCLUSIVE = 0, // no SO_REUSEADDR: the bind fails while anyone else holds address:port
                        // (with SO_REUSEADDR or not), and nobody can bind it after us
    PORT_SHARED = 1     // SO_REUSEADDR: for --simulate only, so that the Wake-on-LAN receiver
                        // of the tests can listen on port 7 of the same address beside it
};

// Opens a UDP socket bound to address:port with destination-address reporting enabled, holding
// the port as sharing says. An address that is not this machine's (yet) is bound too
// (IP_FREEBIND): nothing arrives on it until the address appears. Returns the descriptor, or -1
// with errno set (EADDRINUSE when the port is taken).
int udpEndpointOpen(const struct in_addr *address, uint16_t port, PortSharing sharing);

// The receive queue asked for on every port-7 socket: room for tens of milliseconds of a flood of
// small datagrams, so that a client's request is not dropped while the loop works through junk
// (the kernel's default holds only about 2 ms of a flood at 80,000 datagrams a second). The
// kernel caps it at net.core.rmem_max and doubles it for its bookkeeping.
enum { UDP_RECEIVE_QUEUE_BYTES = 4 << 20 };

// One datagram of a batch: its bytes (cut to the buffer), its full length, who sent it, the
// address it went to, the local address the kernel would answer from and the interface it
// arrived on.
enum { UDP_BATCH_BUFFER = 2048 };
struct UdpDatagram {
    unsigned char data[UDP_BATCH_BUFFER];
    size_t length; // the datagram's full length, more than UDP_BATCH_BUFFER when it was cut
    struct sockaddr_in source;
    struct in_addr destination;
    struct in_addr local;
    int interfaceIndex; // 0 when the kernel did not say
};

// Receives up to count waiting datagrams with one call (recvmmsg) without waiting. Returns how
// many were received (0 when none was waiting), or -1 with errno set.
int udpEndpointReceiveBatch(int fd, UdpDatagram *datagrams, int count);

// One reply of a batch: its bytes, whom it goes to and the local address it leaves from.
struct UdpReply {
    const void *data;
    size_t length;
    struct sockaddr_in target;
    struct in_addr from;
    bool sent; // set by udpEndpointSendBatch
};

// Sends count replies with as few calls as the kernel allows (sendmmsg), each from its own local
// address, and marks those that went out. Returns how many were sent; a reply that fails is
// skipped, not retried.
int udpEndpointSendBatch(int fd, UdpReply *replies, int count);

// Room for one IP_PKTINFO control message, aligned for cmsghdr.
union PacketInfoControl {
    char bytes[CMSG_SPACE(sizeof(struct in_pktinfo))];
    struct cmsghdr align;
};

// Gives message (its name and data already set) an IP_PKTINFO control message in control that
// names the interface to leave by (0: any) and the source address (NULL or 0.0.0.0: any).
void setPacketInfo(struct msghdr *message, PacketInfoControl *control, int interfaceIndex,
                   const struct in_addr *source);

// Throws away the datagrams waiting on fd without waiting (at most about a million). Returns how
// many.
int udpEndpointDiscard(int fd);

// The datagrams the kernel dropped at this socket since it was opened (SO_MEMINFO): those its
// filter refused and those that found the receive queue full, counted modulo 2^32. 0 when the
// kernel does not say.
uint32_t udpEndpointDrops(int fd);
