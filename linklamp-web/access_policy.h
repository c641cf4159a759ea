// linklamp-web/access_policy.h: who may see and who may act (access_policy.cpp): the source at
// accept, the Host header, the checks of a control request before its body.
#pragma once

#include <stdint.h>
#include <sys/socket.h>

#include <string>

#include <microhttpd.h>

#include "linklamp-web/web.h"

// The client's IPv4 address (network order), 0 for another family.
uint32_t sourceOf(struct MHD_Connection *c);
// An IPv4 address (network order) as dotted text.
std::string addressText(uint32_t address);
// True when the Host header names this service: a server name or a listen address, with or
// without a listen port. Anything else may be a name an attacker's DNS points here.
bool hostAllowed(const char *host);
// Answers 401 with the Basic challenge, counted as refused.
enum MHD_Result answerPasswordNeeded(struct MHD_Connection *c);
// The checks of a control request before its body is read: control_clients, Content-Type,
// X-LinkLamp, Origin, the source's rate, a password offered when one is set. Returns 0 to go on,
// or queues the refusal into *result and returns its status.
unsigned refuseControl(struct MHD_Connection *c, uint32_t source, enum MHD_Result *result);
// MHD's accept policy: view_clients; a refusal is counted and logged at most once per 10 s.
enum MHD_Result acceptSource(void *, const struct sockaddr *address, socklen_t);
