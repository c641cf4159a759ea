// net/wake_on_lan.cpp: builds the magic packet and sends it, by default from monitor.mac to the
// limited broadcast address.
#include "net/wake_on_lan.h"

#include <string.h>

#include "app/monitor_state.h"
#include "net/sockio.h"

void buildMagicPacket(const uint32_t mac[6], unsigned char packet[MAGIC_PACKET_SIZE]) {
    memset(packet, 0xFF, 6);
    for (int copy = 0; copy < 16; copy++)
        for (int i = 0; i < 6; i++)
            packet[6 + copy * 6 + i] = (unsigned char)(mac[i] & 0xFF);
}

int sendMagicPacketTo(const uint32_t mac[6], const char *host, unsigned port) {
    unsigned char packet[MAGIC_PACKET_SIZE];
    buildMagicPacket(mac, packet);
    Socket s = port == 0 ? sockio(host) : sockioPort(host, port);
    if (s == NO_SOCKET)
        return -1;
    int sent = sendDatagram(s, packet, MAGIC_PACKET_SIZE);
    closeSocket(s);
    return sent == MAGIC_PACKET_SIZE ? 0 : -1;
}

int sendMagicPacket(void) {
    (void)sendMagicPacketTo(monitor.mac, "255.255.255.255", 0);
    return 0;
}
