// net/exchange.cpp: one status exchange.
#include "net/exchange.h"

#include <string.h>

ExchangeOutcome exchangeStatus(const char *gateway, const char *request, char *reply,
                               Socket *socket) {
    reply[0] = '\0';
    Socket s = sockio(gateway);
    *socket = s;
    if (s != NO_SOCKET)
        (void)sendDatagram(s, request, (int)strlen(request) + 1);
    // Without a socket both attempts fail at once, each with its diagnostic.
    int received = sReadT(s, reply);
    if (received == SREADT_ERROR)
        received = sReadT(s, reply);
    if (received >= 0) {
        terminateReply(reply, received);
        return EXCHANGE_REPLY;
    }
    reply[0] = '\0';
    return received == SREADT_TIMEOUT ? EXCHANGE_TIMEOUT : EXCHANGE_ERROR;
}
