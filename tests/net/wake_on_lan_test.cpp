// tests/net/wake_on_lan_test.cpp: the magic packet as a receiver on 0.0.0.0:7 sees it.
#include <gtest/gtest.h>

#include "app/monitor_state.h"
#include "net/wake_on_lan.h"
#include "tests/support/socket_probe.h"
#include "tests/support/test_state.h"

namespace {

// Sends one magic packet and compares what a local receiver on port 7 gets with buildMagicPacket's
// bytes for the same MAC. The receiver is opened before the send, because a datagram that finds no
// bound socket is lost.
TEST(WakeOnLan, OneDatagramOf102BytesReachesTheBroadcastListener) {
    resetMonitorForTest();
    Socket receiver = openReceiver(7);
    ASSERT_NE(receiver, NO_SOCKET) << "error " << lastSocketError();
    ASSERT_EQ(parseMacText("0a-0b-0c-0d-0e-0f"), 6);
    EXPECT_EQ(sendMagicPacket(monitor.mac), 0);
    unsigned char received[200];
    int n = receiveWithin(receiver, received, sizeof received, 3000);
    closeSocket(receiver);
    ASSERT_EQ(n, MAGIC_PACKET_SIZE);
    unsigned char expected[MAGIC_PACKET_SIZE];
    buildMagicPacket(monitor.mac, expected);
    EXPECT_EQ(memcmp(received, expected, MAGIC_PACKET_SIZE), 0);
    // Checked apart from buildMagicPacket: the first MAC copy starts after 6 bytes, and the
    // sixteenth ends at 6 + 16 * 6 - 1 = 101.
    EXPECT_EQ(received[6], 0x0A);
    EXPECT_EQ(received[101], 0x0F);
}

} // namespace
