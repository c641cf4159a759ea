// tests/support/socket_probe.h: what the socket tests need beyond the program's own routines:
// looking at a socket's peer and options, and a Wake-on-LAN receiver on 0.0.0.0:7.
// One implementation for POSIX, one for Winsock.
#pragma once

#include <stdint.h>

#include "net/sockio.h"

// The connected peer of s, address and port in host order; false when there is none.
bool socketPeer(Socket s, uint32_t *address, uint16_t *port);
// Whether SO_BROADCAST is on for s.
bool socketBroadcastEnabled(Socket s);
// A datagram socket bound to 0.0.0.0:port with SO_REUSEADDR and SO_BROADCAST; NO_SOCKET on failure.
Socket openReceiver(uint16_t port);
// Waits up to ms for one datagram on s; its length (cut to size), or -1.
int receiveWithin(Socket s, void *buffer, int size, int ms);
// The socket library's last error (errno or WSAGetLastError).
int lastSocketError(void);
