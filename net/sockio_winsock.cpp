// net/sockio_winsock.cpp: the datagram endpoint on Winsock 1.1 (wsock32).
#include "net/sockio.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <winsock.h>

#include "app/diag.h"
#include "app/text_format.h"
#include "net/exchange.h"

// Opens connected IPv4 UDP sockets through Winsock and moves single datagrams over them. sockio
// and sockioPort differ in where the port comes from; both pass it in network order to
// openConnected, which resolves the host, creates the socket and connects it, so sendDatagram and
// sReadT need no address. Winsock calls fail until socketLibraryStartup has succeeded. An opened
// socket belongs to the caller, who releases it with closeSocket.
static_assert(NO_SOCKET == INVALID_SOCKET, "the invalid socket");

static const char SERVICE_NAME[] = "echo";
static const char PROTOCOL_NAME[] = "udp";

int socketLibraryStartup(void) {
    WSADATA data;
    return WSAStartup(0x0101, &data) == 0 ? 0 : -1;
}

int socketLibraryCleanup(void) {
    return WSACleanup() == 0 ? 0 : -1;
}

bool lookUpHostAddress(const char *host, bool allOnesDotted, uint32_t *address) {
    unsigned long dotted = inet_addr(host);
    if (dotted != INADDR_NONE || (allOnesDotted && strcmp(host, "255.255.255.255") == 0)) {
        *address = (uint32_t)dotted;
        return true;
    }
    struct hostent *entry = gethostbyname(host);
    if (entry == NULL || entry->h_addr_list[0] == NULL)
        return false;
    // The first address, cut to four bytes (Winsock 1.1 gives IPv4 addresses only).
    uint32_t found = 0;
    size_t length = (size_t)entry->h_length;
    if (length > sizeof found)
        length = sizeof found;
    // The entry lies in storage that Winsock reuses for later lookups, so the address is copied
    // out rather than pointed to.
    memcpy(&found, entry->h_addr_list[0], length);
    *address = found;
    return true;
}

// Steps after the port of sockio: the host's address, the protocol, the socket with broadcast
// sending enabled, the connect. port is in network order; portText names it in the connect
// failure line.
static Socket openConnected(const char *host, u_short port, const char *portText) {
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = port;
    uint32_t hostAddress;
    if (!lookUpHostAddress(host, false, &hostAddress)) {
        showMessage("\nsockio: can't get %s host entry\n", host);
        return NO_SOCKET;
    }
    address.sin_addr.s_addr = hostAddress;

    struct protoent *protocol = getprotobyname(PROTOCOL_NAME);
    if (protocol == NULL) {
        consoleMessage("\nsockio: can't get %s protocol entry\n", PROTOCOL_NAME);
        return NO_SOCKET;
    }
    SOCKET s = socket(AF_INET, SOCK_DGRAM, protocol->p_proto);
    if (s == INVALID_SOCKET) {
        consoleMessage("\nsockio: can't create socket: error %d\n", WSAGetLastError());
        return NO_SOCKET;
    }
    // Set before connect, because Winsock refuses to connect a datagram socket to a broadcast
    // address without it. The result is ignored, since a single host's address does not need the
    // option.
    BOOL on = TRUE;
    (void)setsockopt(s, SOL_SOCKET, SO_BROADCAST, (const char *)&on, sizeof on);
    // On a datagram socket this sends nothing: it fixes the peer for send and limits recv to that
    // peer's datagrams, so success does not show that the host answers.
    if (connect(s, (struct sockaddr *)&address, sizeof address) == SOCKET_ERROR) {
        consoleMessage("\nsockio: can't connect to %s:%s error %d\n", host, portText,
                       WSAGetLastError());
        // Closed only after WSAGetLastError was read above, as closesocket may change the error
        // code.
        closesocket(s);
        return NO_SOCKET;
    }
    return s;
}

Socket sockio(const char *host) {
    u_short port;
    struct servent *service = getservbyname(SERVICE_NAME, PROTOCOL_NAME);
    // s_port is already in network order; only the number from atoi needs htons.
    if (service != NULL)
        port = (u_short)service->s_port;
    else
        port = htons((u_short)atoi(SERVICE_NAME));
    if (port == 0) {
        consoleMessage("\nsockio: can't get %s service entry\n", SERVICE_NAME);
        return NO_SOCKET;
    }
    return openConnected(host, port, SERVICE_NAME);
}

Socket sockioPort(const char *host, unsigned port) {
    // Tested before the cast to u_short, which would turn 65543 into port 7. This refusal prints
    // nothing.
    if (port == 0 || port > 65535)
        return NO_SOCKET;
    char portText[8];
    (void)formatText(portText, sizeof portText, "%u", port);
    return openConnected(host, htons((u_short)port), portText);
}

// buffer must hold RECEIVE_LIMIT bytes. No NUL is added here, so text needs terminateReply and one
// byte more.
int sReadT(Socket socket, char *buffer) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET((SOCKET)socket, &readable);
    struct timeval timeout = {0, 1000000};
    // Winsock ignores the first argument. The wait is 1000000 microseconds, one second.
    int ready = select(0, &readable, NULL, NULL, &timeout);
    if (ready == SOCKET_ERROR) {
        debugMessage("sReadT: select returned SOCKET_ERROR %d\n", WSAGetLastError());
        return SREADT_ERROR;
    }
    if (ready == 0)
        return SREADT_TIMEOUT;
    if (!FD_ISSET((SOCKET)socket, &readable))
        return SREADT_ERROR;
    // A datagram longer than the limit fills the buffer and fails with WSAEMSGSIZE.
    int n = recv((SOCKET)socket, buffer, RECEIVE_LIMIT, 0);
    return n == SOCKET_ERROR ? SREADT_ERROR : n;
}

int sendDatagram(Socket socket, const void *data, int length) {
    return send((SOCKET)socket, (const char *)data, length, 0);
}

void closeSocket(Socket socket) {
    if (socket != NO_SOCKET)
        closesocket((SOCKET)socket);
}
