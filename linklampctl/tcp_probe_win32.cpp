// linklampctl/tcp_probe_win32.cpp: the TCP connection probe on Winsock 1.1 (wsock32).
#include "linklampctl/tcp_probe.h"

#include <string.h>
#include <winsock.h>

int tcpProbe(const char *host, unsigned port, unsigned timeoutMs) {
    struct sockaddr_in target;
    memset(&target, 0, sizeof target);
    target.sin_family = AF_INET;
    target.sin_port = htons((u_short)port);
    target.sin_addr.s_addr = inet_addr(host);
    // INADDR_NONE means the text did not parse as a dotted address, so it is looked up as a name.
    if (target.sin_addr.s_addr == INADDR_NONE) {
        struct hostent *entry = gethostbyname(host);
        if (entry == NULL || entry->h_addrtype != AF_INET || entry->h_addr_list[0] == NULL)
            return TCP_PROBE_NO_HOST;
        // The hostent belongs to Winsock: the address is copied out and nothing is freed.
        memcpy(&target.sin_addr, entry->h_addr_list[0], sizeof target.sin_addr);
    }
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET)
        return TCP_PROBE_NOT_YET;
    u_long nonBlocking = 1;
    int result = TCP_PROBE_NOT_YET;
    // When non-blocking mode can't be set, no connection is tried, since a blocking connect would
    // ignore timeoutMs.
    if (ioctlsocket(s, FIONBIO, &nonBlocking) == 0) {
        if (connect(s, (struct sockaddr *)&target, sizeof target) == 0) {
            result = TCP_PROBE_UP;
        } else if (WSAGetLastError() == WSAEWOULDBLOCK) {
            // Winsock reports the end of a connect as writable (accepted) or as an exception
            // (refused).
            fd_set writable, failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(s, &writable);
            FD_SET(s, &failed);
            struct timeval wait;
            // Split so that tv_usec stays below one million: 1500 ms becomes 1 s and 500000 us.
            wait.tv_sec = (long)(timeoutMs / 1000);
            wait.tv_usec = (long)(timeoutMs % 1000) * 1000;
            // Winsock ignores select's first argument. On a timeout select returns 0, and the
            // result stays TCP_PROBE_NOT_YET.
            if (select(0, NULL, &writable, &failed, &wait) > 0 && FD_ISSET(s, &writable) &&
                !FD_ISSET(s, &failed))
                result = TCP_PROBE_UP;
        }
    }
    // A Winsock socket is released with closesocket, on each path that opened one.
    closesocket(s);
    return result;
}
