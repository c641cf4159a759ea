// linklampctl/datagram_posix.cpp: the client's UDP endpoint on POSIX sockets.
#include "linklampctl/datagram.h"

#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/wire.h"

uint16_t datagramEchoPort(void) {
    struct servent entry;
    struct servent *found = NULL;
    char buffer[1024];
    if (getservbyname_r("echo", "udp", &entry, buffer, sizeof buffer, &found) == 0 && found != NULL)
        return (uint16_t)found->s_port;
    return 0;
}

Socket datagramOpen(uint32_t address, uint16_t port, int *error) {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        *error = errno;
        return NO_SOCKET;
    }
    int on = 1;
    (void)setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    struct sockaddr_in target;
    memset(&target, 0, sizeof target);
    target.sin_family = AF_INET;
    target.sin_port = port;
    target.sin_addr.s_addr = address;
    if (connect(s, (struct sockaddr *)&target, sizeof target) != 0) {
        *error = errno;
        close(s);
        return NO_SOCKET;
    }
    return s;
}

int datagramSend(Socket socket, const void *data, int length, int *error) {
    ssize_t n = send(socket, data, (size_t)length, 0);
    if (n >= 0)
        return (int)n;
    *error = errno;
    return errno == ECONNREFUSED ? DATAGRAM_REFUSED : DATAGRAM_FAILED;
}

int datagramReceive(Socket socket, char *buffer, int *error) {
    // MSG_TRUNC reports the datagram's real length, so a cut one is told apart.
    ssize_t n = recv(socket, buffer, RECEIVE_LIMIT, MSG_TRUNC | MSG_DONTWAIT);
    if (n > RECEIVE_LIMIT)
        return DATAGRAM_TOO_LONG;
    if (n >= 0)
        return (int)n;
    *error = errno;
    if (errno == ECONNREFUSED)
        return DATAGRAM_REFUSED;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return DATAGRAM_NOTHING;
    return DATAGRAM_FAILED;
}

void datagramClose(Socket socket) {
    if (socket != NO_SOCKET)
        close(socket);
}

const char *datagramErrorWords(int error) {
    switch (error) {
    case ENETUNREACH:
        return "network unreachable";
    case EHOSTUNREACH:
        return "host unreachable";
    case ENETDOWN:
        return "network down";
    case EADDRNOTAVAIL:
        return "no address to send from";
    default:
        return NULL;
    }
}
