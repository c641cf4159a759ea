// tests/support/socket_probe_winsock.cpp: socket inspection and a receiver on Winsock 1.1.
#include "tests/support/socket_probe.h"

#include <string.h>
#include <winsock.h>

// Does the socket inspection and the timed receive with Winsock calls, casting Socket to SOCKET
// where they need it and waiting with select. Winsock must have been started before any of it is
// used.
bool socketPeer(Socket s, uint32_t *address, uint16_t *port) {
    struct sockaddr_in peer;
    int length = sizeof peer;
    if (getpeername((SOCKET)s, (struct sockaddr *)&peer, &length) != 0)
        return false;
    *address = ntohl(peer.sin_addr.s_addr);
    *port = ntohs(peer.sin_port);
    return true;
}

bool socketBroadcastEnabled(Socket s) {
    BOOL value = FALSE;
    int length = sizeof value;
    return getsockopt((SOCKET)s, SOL_SOCKET, SO_BROADCAST, (char *)&value, &length) == 0 &&
           value != FALSE;
}

Socket openReceiver(uint16_t port) {
    SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    // SOCKET is unsigned, so a test for a negative value would never catch the failure.
    if (s == INVALID_SOCKET)
        return NO_SOCKET;
    BOOL on = TRUE;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, (const char *)&on, sizeof on);
    setsockopt(s, SOL_SOCKET, SO_BROADCAST, (const char *)&on, sizeof on);
    struct sockaddr_in local;
    memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    if (bind(s, (struct sockaddr *)&local, sizeof local) != 0) {
        closesocket(s);
        return NO_SOCKET;
    }
    return s;
}

int receiveWithin(Socket s, void *buffer, int size, int ms) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET((SOCKET)s, &readable);
    // Splits the limit into seconds and microseconds: 1500 ms becomes 1 and 500000.
    struct timeval timeout = {ms / 1000, (ms % 1000) * 1000};
    // Winsock ignores the first argument, so 0 will do. Time-out and error both end as -1.
    if (select(0, &readable, NULL, NULL, &timeout) != 1)
        return -1;
    return recv((SOCKET)s, (char *)buffer, size, 0);
}

int lastSocketError(void) {
    // Winsock keeps its errors apart from errno, one for each thread.
    return WSAGetLastError();
}
