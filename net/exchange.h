// net/exchange.h: one status exchange with the gateway, for the tray program and linklampctl.
// The wire's rules it follows are net/wire.h, which the gateway service links too.
#pragma once

#include "net/sockio.h"
#include "net/wire.h"

// The three outcomes of one exchange.
enum ExchangeOutcome { EXCHANGE_REPLY = 0, EXCHANGE_TIMEOUT = 1, EXCHANGE_ERROR = 2 };

// One exchange: opens an endpoint on gateway, sends request with its NUL, waits for the reply
// (a second wait after a receive error) into reply (REPLY_BUFFER_SIZE bytes), terminating the
// received text. The socket is handed back in *socket (NO_SOCKET when none could be opened);
// the caller closes it once it has acted on the outcome. Bytes not received are never read:
// on any outcome but EXCHANGE_REPLY, reply holds an empty text.
ExchangeOutcome exchangeStatus(const char *gateway, const char *request, char *reply,
                               Socket *socket);
