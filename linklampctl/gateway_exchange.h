// linklampctl/gateway_exchange.h: the client's exchange with the gateway over the core's wire
// rules (the sizes, the requests, the reply and name rules of net/wire.h) on its own
// endpoint (datagram.h), so that an unresolvable name, a refusal, silence and an unreadable
// reply are told apart; and what a reply says, read into connections.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "client/details_view.h"
#include "client/gateway_view.h"
#include "net/wire.h"

// How askGateway ended.
enum AskEnd { ASK_DONE = 0, ASK_INTERRUPTED = 1, ASK_OUTPUT_GONE = 2 };

// One exchange of request (sent with its NUL) with ctl.gateway: waits at most ctl.timeoutMs for
// a reply, sending the request again ctl.retries times in that time (spread evenly) while none
// came (by default once for the status query and the usage and history pages, never for the
// others). Fills *view. The gateway's name is looked up once per run. ASK_INTERRUPTED or
// ASK_OUTPUT_GONE when the wait was cut short (*view is then no answer).
AskEnd askGateway(const char *request, GatewayView *view);

// The bytes of the reply the last askGateway received (terminated; *count gets their number),
// or NULL when it received none.
const char *lastReplyBytes(int *count);

// Asks ctl.gateway for the details of its connections, page after page (one exchange each, as
// askGateway has it), into *details. False when not even the first page was answered with
// details (an older gateway is silent to the request): the client then has none. A page that
// went unanswered after the first leaves those of the pages before.
bool askDetails(DetailsView *details);

// Looks up host (what names it in the message, e.g. "--to") as the client's exchange does:
// true with *address (network order), or false with the reason in problem.
bool lookUpTarget(const char *host, const char *what, uint32_t *address, char *problem,
                  size_t size);

// Sends the magic packet for ctl.mac to ctl.wakeHost (empty: 255.255.255.255) on ctl.wakePort
// (0: the "echo" port). True when sent; false with the reason in problem.
bool sendWakePacket(char *problem, size_t size);
