// net/wake_on_lan.h: sending the Wake-on-LAN magic packet (net/wire.h builds it).
#pragma once

#include <stdint.h>

#include "net/wire.h"

// Sends the packet for mac in one datagram to host (a name or a dotted address) on port, or on
// the "echo" port when port is 0. Returns 0 when it was sent, -1 when no socket could be opened
// (sockio has reported why) or the send failed.
int sendMagicPacketTo(const uint32_t mac[6], const char *host, unsigned port);

// Sends the packet for mac in one datagram to 255.255.255.255 on the "echo" port. Nothing is
// retried or reported beyond what sockio reports; returns 0.
int sendMagicPacket(const uint32_t mac[6]);
