// net/wake_on_lan.cpp: sends the magic packet, by default to the limited broadcast address.
#include "net/wake_on_lan.h"

#include "net/sockio.h"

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

int sendMagicPacket(const uint32_t mac[6]) {
    (void)sendMagicPacketTo(mac, "255.255.255.255", 0);
    return 0;
}
