// tests/support/socket_probe_posix.cpp: socket inspection and a receiver on POSIX sockets.
#include "tests/support/socket_probe.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

// Answers questions about a socket and receives datagrams through plain POSIX calls, turning
// addresses and ports from network to host order on the way out.
bool socketPeer(Socket s, uint32_t *address, uint16_t *port) {
    struct sockaddr_in peer;
    socklen_t length = sizeof peer;
    if (getpeername(s, (struct sockaddr *)&peer, &length) != 0)
        return false;
    *address = ntohl(peer.sin_addr.s_addr);
    *port = ntohs(peer.sin_port);
    return true;
}

bool socketBroadcastEnabled(Socket s) {
    int value = 0;
    socklen_t length = sizeof value;
    // A failed query counts as off.
    return getsockopt(s, SOL_SOCKET, SO_BROADCAST, &value, &length) == 0 && value != 0;
}

Socket openReceiver(uint16_t port) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return NO_SOCKET;
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    struct sockaddr_in local;
    memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    // On failure the socket is closed here, so the caller owns one only when the result is not
    // NO_SOCKET.
    if (bind(s, (struct sockaddr *)&local, sizeof local) != 0) {
        close(s);
        return NO_SOCKET;
    }
    return s;
}

int receiveWithin(Socket s, void *buffer, int size, int ms) {
    struct pollfd watched = {s, POLLIN, 0};
    // poll gives 0 on time-out and -1 on error; both become -1, while an empty datagram gives 0.
    if (poll(&watched, 1, ms) != 1)
        return -1;
    return (int)recv(s, buffer, (size_t)size, 0);
}

int lastSocketError(void) {
    // Read it right after the failing call, since a later call may overwrite errno.
    return errno;
}
