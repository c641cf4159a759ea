// net/sockio_winsock.cpp: the datagram endpoint on Winsock 1.1 (wsock32).
#include "net/sockio.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <winsock.h>

#include "app/diag.h"

static_assert(NO_SOCKET == INVALID_SOCKET, "the invalid socket");

static const char SERVICE_NAME[] = "echo";
static const char PROTOCOL_NAME[] = "udp";

int socketLibraryStartup(void) {
    WSADATA data;
    return WSAStartup(0x0101, &data) == 0 ? 0 : -1;
}

int socketLibraryCleanup(void) { return WSACleanup() == 0 ? 0 : -1; }

Socket sockio(const char *host) {
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;

    struct servent *service = getservbyname(SERVICE_NAME, PROTOCOL_NAME);
    if (service != NULL)
        address.sin_port = (u_short)service->s_port;
    else
        address.sin_port = htons((u_short)atoi(SERVICE_NAME));
    if (address.sin_port == 0) {
        printf("\nsockio: can't get %s service entry\n", SERVICE_NAME);
        fflush(stdout);
        return NO_SOCKET;
    }

    unsigned long dotted = inet_addr(host);
    if (dotted != INADDR_NONE) {
        address.sin_addr.s_addr = dotted;
    } else {
        struct hostent *entry = gethostbyname(host);
        if (entry == NULL || entry->h_addr_list[0] == NULL) {
            showMessage("\nsockio: can't get %s host entry\n", host);
            return NO_SOCKET;
        }
        size_t length = (size_t)entry->h_length;
        if (length > sizeof address.sin_addr)
            length = sizeof address.sin_addr;
        memcpy(&address.sin_addr, entry->h_addr_list[0], length);
    }

    struct protoent *protocol = getprotobyname(PROTOCOL_NAME);
    if (protocol == NULL) {
        printf("\nsockio: can't get %s protocol entry\n", PROTOCOL_NAME);
        fflush(stdout);
        return NO_SOCKET;
    }
    SOCKET s = socket(AF_INET, SOCK_DGRAM, protocol->p_proto);
    if (s == INVALID_SOCKET) {
        printf("\nsockio: can't create socket: error %d\n", WSAGetLastError());
        fflush(stdout);
        return NO_SOCKET;
    }
    BOOL on = TRUE;
    (void)setsockopt(s, SOL_SOCKET, SO_BROADCAST, (const char *)&on, sizeof on);
    if (connect(s, (struct sockaddr *)&address, sizeof address) == SOCKET_ERROR) {
        printf("\nsockio: can't connect to %s:%s error %d\n", host, SERVICE_NAME,
               WSAGetLastError());
        fflush(stdout);
        closesocket(s);
        return NO_SOCKET;
    }
    return s;
}

int sReadT(Socket socket, char *buffer) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET((SOCKET)socket, &readable);
    struct timeval timeout = {0, 1000000};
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
