// linklampd/wake_sender.h: carrying out "wake NAME": who may ask, the rate per source and per
// host, and the magic packets sent to the directed broadcast of the host's LAN interface,
// through that interface only, spread over the service's loop without ever waiting.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "linklampd/refusal_log.h"
#include "linklampd/wake_hosts.h"

enum { MAX_PENDING_WAKES = 64 }; // wakes whose packets are still being sent

// Takes the hosts and limits of config for the wakes from now on; who may ask is wake_clients,
// or controlClients where the file gave none. With keepState, the rate buckets and the wakes
// still being sent stay (a reload); without, they are cleared. Main thread.
void wakeServiceSetUp(const WakeConfig *config, const NetworkList *controlClients, bool keepState);

// The number of hosts that can be woken.
int wakeHostCount(void);

// A wake request for the name bytes (wire form) from sourceAddress (network order), whose
// endpoint text is from, allowed by the status checks. Refuses it (logged through refusals) or
// looks up the interface's network and queues the packets, the first due at once; logs either
// way. The caller answers with the status reply whatever happens here. Main thread.
void wakeRequest(const char *name, size_t length, uint32_t sourceAddress, const char *from,
                 RefusalLog *refusals, int64_t nowMs);

// The answer to "hosts" from sourceAddress (network order): HOSTS_REPLY_HEAD, then each host's
// wire name and a line feed, into out (size bytes; names that would not fit are left off at the
// end), its length in *length. False, with nothing written, for a source outside wake_clients.
bool wakeHostList(uint32_t sourceAddress, char *out, size_t size, size_t *length);

// Sends the packets that are due at nowMs. Called by the main loop after every wake-up.
void wakeTick(int64_t nowMs);

// The loop's poll timeout: timeoutMs, or less when a packet falls due sooner.
int wakePollTimeout(int64_t nowMs, int timeoutMs);
