// linklampctl/datagram_win32.cpp: the client's UDP endpoint on Winsock 1.1 (wsock32).
#include "linklampctl/datagram.h"

#include <string.h>
#include <winsock.h>

#include <windows.h>

#include "net/wire.h"

uint16_t datagramEchoPort(void) {
    struct servent *service = getservbyname("echo", "udp");
    return service != NULL ? (uint16_t)service->s_port : 0;
}

Socket datagramOpen(uint32_t address, uint16_t port, int *error) {
    SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s == INVALID_SOCKET) {
        *error = WSAGetLastError();
        return NO_SOCKET;
    }
    BOOL on = TRUE;
    (void)setsockopt(s, SOL_SOCKET, SO_BROADCAST, (const char *)&on, sizeof on);
    // Receives never block: a select that saw only an exception must not leave recv waiting.
    u_long nonBlocking = 1;
    (void)ioctlsocket(s, FIONBIO, &nonBlocking);
    struct sockaddr_in target;
    memset(&target, 0, sizeof target);
    target.sin_family = AF_INET;
    target.sin_port = port;
    target.sin_addr.s_addr = address;
    if (connect(s, (struct sockaddr *)&target, sizeof target) == SOCKET_ERROR) {
        *error = WSAGetLastError();
        closesocket(s);
        return NO_SOCKET;
    }
    return (Socket)s;
}

// Winsock reports a port unreachable for a connected datagram socket as a reset (Windows) or
// as a refusal.
static bool isRefusal(int error) {
    return error == WSAECONNRESET || error == WSAECONNREFUSED;
}

int datagramSend(Socket socket, const void *data, int length, int *error) {
    int n = send((SOCKET)socket, (const char *)data, length, 0);
    if (n != SOCKET_ERROR)
        return n;
    *error = WSAGetLastError();
    return isRefusal(*error) ? DATAGRAM_REFUSED : DATAGRAM_FAILED;
}

int datagramReceive(Socket socket, char *buffer, int *error) {
    // The socket is readable: recv does not block. A longer datagram fills the buffer and
    // fails with WSAEMSGSIZE.
    int n = recv((SOCKET)socket, buffer, RECEIVE_LIMIT, 0);
    if (n != SOCKET_ERROR)
        return n;
    *error = WSAGetLastError();
    if (*error == WSAEMSGSIZE)
        return DATAGRAM_TOO_LONG;
    if (isRefusal(*error))
        return DATAGRAM_REFUSED;
    if (*error == WSAEWOULDBLOCK || *error == WSAEINTR) {
        // A refusal may be held as the socket's pending error rather than given to recv.
        int pending = 0;
        int size = sizeof pending;
        if (getsockopt((SOCKET)socket, SOL_SOCKET, SO_ERROR, (char *)&pending, &size) == 0 &&
            isRefusal(pending)) {
            *error = pending;
            return DATAGRAM_REFUSED;
        }
        return DATAGRAM_NOTHING;
    }
    return DATAGRAM_FAILED;
}

void datagramClose(Socket socket) {
    if (socket != NO_SOCKET)
        closesocket((SOCKET)socket);
}

// A look-up in a thread of its own (Winsock 1.1 has no look-up with a time limit), which writes
// its record and ends; one that ran out of time goes on until the process ends, so the records
// live as long as the process.
enum { LOOKUPS_MAX = 4 };
struct LookUp {
    char host[256];
    uint32_t address;
    bool found;
};
static LookUp lookUps[LOOKUPS_MAX];
static int lookUpCount = 0;

static DWORD WINAPI lookUpThread(LPVOID record) {
    LookUp *lookUp = (LookUp *)record;
    lookUp->found = lookUpHostAddress(lookUp->host, true, &lookUp->address);
    return 0;
}

LookUpEnd datagramLookUp(const char *host, uint32_t ms, uint32_t *address) {
    if (lookUpCount >= LOOKUPS_MAX || strlen(host) >= sizeof lookUps[0].host)
        return lookUpHostAddress(host, true, address) ? LOOKUP_FOUND : LOOKUP_NOT_FOUND;
    LookUp *lookUp = &lookUps[lookUpCount++];
    strcpy(lookUp->host, host);
    HANDLE thread = CreateThread(NULL, 0, lookUpThread, lookUp, 0, NULL);
    if (thread == NULL)
        return lookUpHostAddress(host, true, address) ? LOOKUP_FOUND : LOOKUP_NOT_FOUND;
    DWORD waited = WaitForSingleObject(thread, ms);
    CloseHandle(thread);
    if (waited != WAIT_OBJECT_0)
        return LOOKUP_TIMED_OUT;
    if (!lookUp->found)
        return LOOKUP_NOT_FOUND;
    *address = lookUp->address;
    return LOOKUP_FOUND;
}

const char *datagramErrorWords(int error) {
    switch (error) {
    case WSAENETUNREACH:
        return "network unreachable";
    case WSAEHOSTUNREACH:
        return "host unreachable";
    case WSAENETDOWN:
        return "network down";
    case WSAEADDRNOTAVAIL:
        return "no address to send from";
    default:
        return NULL;
    }
}
