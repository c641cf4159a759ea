// net/wake_on_lan.h: the Wake-on-LAN magic packet and its sending.
#pragma once

#include <stdint.h>

enum { MAGIC_PACKET_SIZE = 102 };

// Builds the packet: six 0xFF bytes, then the low 8 bits of the six values 16 times.
void buildMagicPacket(const uint32_t mac[6], unsigned char packet[MAGIC_PACKET_SIZE]);

// Sends the packet for mac in one datagram to host (a name or a dotted address) on port, or on
// the "echo" port when port is 0. Returns 0 when it was sent, -1 when no socket could be opened
// (sockio has reported why) or the send failed.
int sendMagicPacketTo(const uint32_t mac[6], const char *host, unsigned port);

// Sends the packet for monitor.mac in one datagram to 255.255.255.255 on the "echo" port.
// Nothing is retried or reported beyond what sockio reports; returns 0. macValid is not looked at.
int sendMagicPacket(void);
