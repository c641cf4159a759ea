// linklampctl/datagram_posix.cpp: the client's UDP endpoint on POSIX sockets.
#include "linklampctl/datagram.h"

#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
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

// The look-ups: glibc's resolver thread writes to a request until it is done, also after
// datagramLookUp gave up waiting for it, so they live as long as the process.
enum { LOOKUPS_MAX = 4 };
static struct gaicb lookUps[LOOKUPS_MAX];
static struct addrinfo lookUpHints;
static char lookUpNames[LOOKUPS_MAX][256];
static int lookUpCount = 0;

LookUpEnd datagramLookUp(const char *host, uint32_t ms, uint32_t *address) {
    if (lookUpCount >= LOOKUPS_MAX || strlen(host) >= sizeof lookUpNames[0])
        return lookUpHostAddress(host, true, address) ? LOOKUP_FOUND : LOOKUP_NOT_FOUND;
    int slot = lookUpCount++;
    strcpy(lookUpNames[slot], host);
    lookUpHints.ai_family = AF_INET;
    lookUpHints.ai_socktype = SOCK_DGRAM;
    struct gaicb *request = &lookUps[slot];
    request->ar_name = lookUpNames[slot];
    request->ar_service = NULL;
    request->ar_request = &lookUpHints;
    request->ar_result = NULL;
    if (getaddrinfo_a(GAI_NOWAIT, &request, 1, NULL) != 0)
        return lookUpHostAddress(host, true, address) ? LOOKUP_FOUND : LOOKUP_NOT_FOUND;
    struct timespec started;
    clock_gettime(CLOCK_MONOTONIC, &started);
    uint64_t limitNs = (uint64_t)ms * 1000000u;
    while (gai_error(request) == EAI_INPROGRESS) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        uint64_t spent = (uint64_t)(now.tv_sec - started.tv_sec) * 1000000000u +
                         (uint64_t)now.tv_nsec - (uint64_t)started.tv_nsec;
        if (spent >= limitNs) {
            (void)gai_cancel(request);
            return LOOKUP_TIMED_OUT;
        }
        uint64_t left = limitNs - spent;
        struct timespec wait = {(time_t)(left / 1000000000u), (long)(left % 1000000000u)};
        (void)gai_suspend(&request, 1, &wait); // done, out of time, or a signal: looked at above
    }
    if (gai_error(request) != 0 || request->ar_result == NULL)
        return LOOKUP_NOT_FOUND;
    *address = ((struct sockaddr_in *)request->ar_result->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(request->ar_result);
    request->ar_result = NULL;
    return LOOKUP_FOUND;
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
