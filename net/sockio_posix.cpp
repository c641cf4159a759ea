// net/sockio_posix.cpp: the datagram endpoint on POSIX sockets, with re-entrant name look-ups.
#include "net/sockio.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/diag.h"
#include "net/exchange.h"

static const char SERVICE_NAME[] = "echo";
static const char PROTOCOL_NAME[] = "udp";

int socketLibraryStartup(void) {
    return 0;
}
int socketLibraryCleanup(void) {
    return 0;
}

// Port of the "echo"/"udp" service in network order, or 0. Falls back to the service name read
// as a decimal number, which for "echo" is 0.
static uint16_t lookUpServicePort(void) {
    struct servent entry;
    struct servent *found = NULL;
    char buffer[1024];
    if (getservbyname_r(SERVICE_NAME, PROTOCOL_NAME, &entry, buffer, sizeof buffer, &found) == 0 &&
        found != NULL)
        return (uint16_t)found->s_port;
    return htons((uint16_t)atoi(SERVICE_NAME));
}

bool lookUpHostAddress(const char *host, bool allOnesDotted, uint32_t *address) {
    // inet_aton reads what inet_addr reads, and tells 255.255.255.255 from a failure.
    struct in_addr dotted;
    bool isDotted;
    if (allOnesDotted) {
        isDotted = inet_aton(host, &dotted) != 0;
    } else {
        dotted.s_addr = inet_addr(host);
        isDotted = dotted.s_addr != INADDR_NONE;
    }
    if (isDotted) {
        *address = dotted.s_addr;
        return true;
    }
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    struct addrinfo *result = NULL;
    if (getaddrinfo(host, NULL, &hints, &result) != 0 || result == NULL)
        return false;
    *address = ((struct sockaddr_in *)result->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(result);
    return true;
}

static int lookUpProtocol(void) {
    struct protoent entry;
    struct protoent *found = NULL;
    char buffer[1024];
    if (getprotobyname_r(PROTOCOL_NAME, &entry, buffer, sizeof buffer, &found) != 0 ||
        found == NULL)
        return -1;
    return found->p_proto;
}

// Steps after the port of sockio: the host's address, the protocol, the socket with broadcast
// sending enabled, the connect. port is in network order; portText names it in the connect
// failure line.
static Socket openConnected(const char *host, uint16_t port, const char *portText) {
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = port;
    if (!lookUpHostAddress(host, false, &address.sin_addr.s_addr)) {
        showMessage("\nsockio: can't get %s host entry\n", host);
        return NO_SOCKET;
    }
    int protocol = lookUpProtocol();
    if (protocol < 0) {
        consoleMessage("\nsockio: can't get %s protocol entry\n", PROTOCOL_NAME);
        return NO_SOCKET;
    }
    int s = socket(AF_INET, SOCK_DGRAM, protocol);
    if (s < 0) {
        consoleMessage("\nsockio: can't create socket: error %d\n", errno);
        return NO_SOCKET;
    }
    int on = 1;
    (void)setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    if (connect(s, (struct sockaddr *)&address, sizeof address) != 0) {
        consoleMessage("\nsockio: can't connect to %s:%s error %d\n", host, portText, errno);
        close(s);
        return NO_SOCKET;
    }
    return s;
}

Socket sockio(const char *host) {
    uint16_t port = lookUpServicePort();
    if (port == 0) {
        consoleMessage("\nsockio: can't get %s service entry\n", SERVICE_NAME);
        return NO_SOCKET;
    }
    return openConnected(host, port, SERVICE_NAME);
}

Socket sockioPort(const char *host, unsigned port) {
    if (port == 0 || port > 65535)
        return NO_SOCKET;
    char portText[8];
    snprintf(portText, sizeof portText, "%u", port);
    return openConnected(host, htons((uint16_t)port), portText);
}

int sReadT(Socket socket, char *buffer) {
    // poll, not select: an fd_set holds no descriptor of FD_SETSIZE (1024) or more, and a
    // process with many open connections (linklamp-web's event streams) gets such descriptors
    // for its datagram sockets. The failed wait keeps the Winsock side's diagnostic line.
    if (socket < 0) {
        debugMessage("sReadT: select returned SOCKET_ERROR %d\n", EBADF);
        return SREADT_ERROR;
    }
    struct pollfd watched;
    watched.fd = socket;
    watched.events = POLLIN;
    watched.revents = 0;
    int ready = poll(&watched, 1, 1000);
    if (ready < 0) {
        debugMessage("sReadT: select returned SOCKET_ERROR %d\n", errno);
        return SREADT_ERROR;
    }
    if (ready == 0)
        return SREADT_TIMEOUT;
    if ((watched.revents & POLLNVAL) != 0) {
        debugMessage("sReadT: select returned SOCKET_ERROR %d\n", EBADF);
        return SREADT_ERROR;
    }
    // POLLERR (a pending ICMP error) goes on to recv, which reports it as select's readable
    // socket does.
    // MSG_TRUNC reports the datagram's real length, so a cut one fails as it does on Winsock.
    ssize_t n = recv(socket, buffer, RECEIVE_LIMIT, MSG_TRUNC);
    if (n < 0 || n > RECEIVE_LIMIT)
        return SREADT_ERROR;
    return (int)n;
}

int sendDatagram(Socket socket, const void *data, int length) {
    return (int)send(socket, data, (size_t)length, 0);
}

void closeSocket(Socket socket) {
    if (socket != NO_SOCKET)
        close(socket);
}
