// net/wake_on_lan.cpp: builds the magic packet from monitor.mac and broadcasts it.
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

int sendMagicPacket(void) {
    unsigned char packet[MAGIC_PACKET_SIZE];
    buildMagicPacket(monitor.mac, packet);
    Socket s = sockio("255.255.255.255");
    if (s != NO_SOCKET) {
        (void)sendDatagram(s, packet, MAGIC_PACKET_SIZE);
        closeSocket(s);
    }
    return 0;
}
