// linklampctl/datagram_posix.cpp: the client's UDP endpoint on POSIX sockets.
#include "linklampctl/datagram.h"

#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "net/wire.h"

// Wraps one connected IPv4 UDP socket and turns errno into the DATAGRAM_ results. datagramOpen
// fixes the peer, so sending and receiving take no address and a closed port can surface as
// ECONNREFUSED on a later call. The caller owns the socket until datagramClose.
uint16_t datagramEchoPort(void) {
    struct servent entry;
    struct servent *found = NULL;
    char buffer[1024];
    // A missing entry can also return 0, with found left NULL, so both tests are needed.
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
        // close may overwrite errno, so it was saved first.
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
    // Zero is an empty datagram, not an end of stream as on TCP.
    if (n >= 0)
        return (int)n;
    *error = errno;
    if (errno == ECONNREFUSED)
        return DATAGRAM_REFUSED;
    // An interrupted call counts as nothing received, so askGateway goes on waiting.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return DATAGRAM_NOTHING;
    return DATAGRAM_FAILED;
}

void datagramClose(Socket socket) {
    if (socket != NO_SOCKET)
        close(socket);
}

// A look-up in a thread of its own (the resolver has no time limit of its own), which writes its
// record under the record's lock and ends; one that ran out of time goes on until the process
// ends, so the records live as long as the process. Not glibc's getaddrinfo_a: its thread is
// the C library's own, which the sanitizers' run-time cannot follow.
enum { LOOKUPS_MAX = 4 };
struct LookUp {
    pthread_mutex_t lock;
    pthread_cond_t done; // signalled once finished is set
    char host[256];
    uint32_t address;
    bool found;
    bool finished;
};
static LookUp lookUps[LOOKUPS_MAX];
static int lookUpCount = 0;

static void *lookUpThread(void *record) {
    LookUp *lookUp = (LookUp *)record;
    uint32_t address = 0;
    bool found = lookUpHostAddress(lookUp->host, true, &address);
    pthread_mutex_lock(&lookUp->lock);
    lookUp->address = address;
    lookUp->found = found;
    lookUp->finished = true;
    pthread_cond_signal(&lookUp->done);
    pthread_mutex_unlock(&lookUp->lock);
    return NULL;
}

LookUpEnd datagramLookUp(const char *host, uint32_t ms, uint32_t *address) {
    if (lookUpCount >= LOOKUPS_MAX || strlen(host) >= sizeof lookUps[0].host)
        return lookUpHostAddress(host, true, address) ? LOOKUP_FOUND : LOOKUP_NOT_FOUND;
    LookUp *lookUp = &lookUps[lookUpCount++];
    strcpy(lookUp->host, host);
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_mutex_init(&lookUp->lock, NULL);
    pthread_cond_init(&lookUp->done, &attributes);
    pthread_condattr_destroy(&attributes);
    pthread_t thread;
    if (pthread_create(&thread, NULL, lookUpThread, lookUp) != 0)
        return lookUpHostAddress(host, true, address) ? LOOKUP_FOUND : LOOKUP_NOT_FOUND;
    pthread_detach(thread);
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += (time_t)(ms / 1000u);
    until.tv_nsec += (long)(ms % 1000u) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec++;
        until.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&lookUp->lock);
    int waited = 0;
    while (!lookUp->finished && waited != ETIMEDOUT)
        waited = pthread_cond_timedwait(&lookUp->done, &lookUp->lock, &until);
    LookUpEnd end = !lookUp->finished ? LOOKUP_TIMED_OUT
                    : lookUp->found   ? LOOKUP_FOUND
                                      : LOOKUP_NOT_FOUND;
    if (end == LOOKUP_FOUND)
        *address = lookUp->address;
    pthread_mutex_unlock(&lookUp->lock);
    return end;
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
