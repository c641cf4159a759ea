// net/sockio_winsock.cpp: the datagram endpoint on Winsock 1.1 (wsock32).
#include "net/sockio.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <winsock.h>

#include "app/diag.h"
#include "app/text_format.h"

static_assert(NO_SOCKET == INVALID_SOCKET, "the invalid socket");

static const char SERVICE_NAME[] = "echo";
static const char PROTOCOL_NAME[] = "udp";

enum { LINE_SIZE = 512 }; // a 255-character host and the longest line's own text fit

// Writes a formatted line to standard output (which a windowed program does not show) through
// the program's bounded formatting.
TEXT_FORMAT_PRINTF(1, 2) static void writeLine(const char *format, ...) {
    char line[LINE_SIZE];
    va_list args;
    va_start(args, format);
    int n = formatTextV(line, sizeof line, format, args);
    va_end(args);
    if (n > 0)
        (void)fwrite(line, 1, (size_t)n, stdout);
    fflush(stdout);
}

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
        writeLine("\nsockio: can't get %s service entry\n", SERVICE_NAME);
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
        writeLine("\nsockio: can't get %s protocol entry\n", PROTOCOL_NAME);
        return NO_SOCKET;
    }
    SOCKET s = socket(AF_INET, SOCK_DGRAM, protocol->p_proto);
    if (s == INVALID_SOCKET) {
        writeLine("\nsockio: can't create socket: error %d\n", WSAGetLastError());
        return NO_SOCKET;
    }
    BOOL on = TRUE;
    (void)setsockopt(s, SOL_SOCKET, SO_BROADCAST, (const char *)&on, sizeof on);
    if (connect(s, (struct sockaddr *)&address, sizeof address) == SOCKET_ERROR) {
        writeLine("\nsockio: can't connect to %s:%s error %d\n", host, SERVICE_NAME,
                  WSAGetLastError());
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
