// linklampctl/tcp_probe_posix.cpp: the TCP connection probe on POSIX sockets.
#include "linklampctl/tcp_probe.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int tcpProbe(const char *host, unsigned port, unsigned timeoutMs) {
    struct sockaddr_in target;
    memset(&target, 0, sizeof target);
    target.sin_family = AF_INET;
    target.sin_port = htons((unsigned short)port);
    // inet_pton returns 1 only for a dotted address, which needs no lookup. A lookup is not
    // bounded by timeoutMs.
    if (inet_pton(AF_INET, host, &target.sin_addr) != 1) {
        struct addrinfo hints, *found = NULL;
        memset(&hints, 0, sizeof hints);
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        if (getaddrinfo(host, NULL, &hints, &found) != 0 || found == NULL)
            return TCP_PROBE_NO_HOST;
        // The AF_INET hint is what makes this cast valid. The address is copied before the list is
        // freed.
        target.sin_addr = ((struct sockaddr_in *)found->ai_addr)->sin_addr;
        freeaddrinfo(found);
    }
    // Non-blocking, so connect returns at once with EINPROGRESS and poll can bound the wait.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return TCP_PROBE_NOT_YET;
    int result = TCP_PROBE_NOT_YET;
    if (connect(fd, (struct sockaddr *)&target, sizeof target) == 0) {
        result = TCP_PROBE_UP;
    } else if (errno == EINPROGRESS) {
        struct pollfd p = {fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        // POLLOUT marks the end of the attempt, refused or accepted; SO_ERROR tells which. A
        // timeout or an interrupted poll leaves TCP_PROBE_NOT_YET.
        if (poll(&p, 1, (int)timeoutMs) == 1 &&
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0)
            result = TCP_PROBE_UP;
    }
    close(fd);
    return result;
}
