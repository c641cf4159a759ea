// linklampd/wake_sender.h: carrying out an allowed "wake NAME": the magic packets sent to the
// directed broadcast of the host's LAN interface, through that interface only, spread over the
// service's loop without ever waiting. Who may ask and how often is the request decision's.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "linklampd/request_decision.h"
#include "linklampd/wake_hosts.h"

enum { MAX_PENDING_WAKES = 64 }; // wakes whose packets are still being sent

// Takes the hosts and limits of config for the wakes from now on, and gives the decision in
// state who may ask (wake_clients, or controlClients where the file gave none), the rates and
// the hosts' names. With keepState, the rate buckets and the wakes still being sent stay (a
// reload); without, they are cleared. Main thread.
void wakeServiceSetUp(const WakeConfig *config, const NetworkList *controlClients, bool keepState,
                      DecisionState *state);

// The number of hosts that can be woken.
int wakeHostCount(void);

// The directed broadcast (network order) of the network of address with netmask (both network
// order): 0, or -1 for a mask that is not a prefix, or a prefix of 0, 31 or 32 (no broadcast).
int directedBroadcast(uint32_t address, uint32_t netmask, uint32_t *broadcast);

// Builds the magic packet of host into packet: 102 bytes, and its 6-byte password after them.
// Returns the length.
size_t buildWakePacket(const WakeHost *host, unsigned char packet[WAKE_PACKET_SIZE]);

// Sends the packets that are due at nowMs. Called by the main loop after every wake-up.
void wakeTick(int64_t nowMs);

// The loop's poll timeout: timeoutMs, or less when a packet falls due sooner.
int wakePollTimeout(int64_t nowMs, int timeoutMs);
