// tests/unit/magic_packet_test.cpp: the bytes of the Wake-on-LAN magic packet.
#include <gtest/gtest.h>

#include "net/wake_on_lan.h"

namespace {

TEST(MagicPacket, SixFfBytesThenTheAddressSixteenTimes) {
    const uint32_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    unsigned char packet[MAGIC_PACKET_SIZE];
    // The filler differs from every expected byte, so a byte that was never written fails the
    // test.
    memset(packet, 0xAB, sizeof packet);
    buildMagicPacket(mac, packet);
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(packet[i], 0xFF);
    // The last copy starts at 6 + 15 * 6 = 96 and ends at index 101, the last of 102 bytes.
    for (int copy = 0; copy < 16; copy++)
        for (int i = 0; i < 6; i++)
            EXPECT_EQ(packet[6 + copy * 6 + i], mac[i]) << "copy " << copy << " byte " << i;
}

TEST(MagicPacket, UsesTheLowEightBitsOfEachField) {
    const uint32_t mac[6] = {0x1FF, 0xFFFFFF0A, 0, 0, 0, 0x12345678};
    unsigned char packet[MAGIC_PACKET_SIZE];
    buildMagicPacket(mac, packet);
    EXPECT_EQ(packet[6], 0xFF);
    EXPECT_EQ(packet[7], 0x0A);
    // Index 11 ends the first copy of the address and index 101 the sixteenth.
    EXPECT_EQ(packet[11], 0x78);
    EXPECT_EQ(packet[101], 0x78);
}

} // namespace
