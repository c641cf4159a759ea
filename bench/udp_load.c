// bench/udp_load.c: a closed-loop UDP load generator for the service benchmark.
//
// Each of SOCKETS threads owns one socket, bound to its own source address (127.0.0.BASE+k,
// so that every socket is a client of its own to the service) and connected to TARGET:7. A
// thread keeps WINDOW status queries ("connect" and its NUL) in flight: it sends them with
// sendmmsg, takes the replies with recvmmsg and sends one new query for each reply. When no
// reply comes for 20 ms the queries in flight count as lost and a new window is sent. The run
// ends after SECONDS or once COUNT replies have arrived, whichever is first.
//
// Usage: udp_load TARGET SOCKETS BASE WINDOW SECONDS COUNT
// Prints "replies N seconds S rate R lost L bytes B" (B: the size of the last reply).
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum { MAX_WINDOW = 256, MAX_SOCKETS = 64, REPLY_SIZE = 2048, LOSS_WAIT_US = 20000 };

static const char QUERY[] = "connect"; // sent with its NUL

static struct in_addr target;
static int window;
static double seconds;
static long long countLimit;
static atomic_llong replies;
static atomic_llong lost;
static atomic_int lastReplyBytes;
static atomic_int failed;

// CLOCK_MONOTONIC in seconds.
static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

// Sends count queries on fd with sendmmsg; returns the number sent.
static int sendQueries(int fd, int count) {
    struct mmsghdr messages[MAX_WINDOW];
    struct iovec parts[MAX_WINDOW];
    memset(messages, 0, sizeof messages[0] * (size_t)count);
    for (int i = 0; i < count; i++) {
        parts[i].iov_base = (void *)QUERY;
        parts[i].iov_len = sizeof QUERY;
        messages[i].msg_hdr.msg_iov = &parts[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    int sent = 0;
    while (sent < count) {
        int n = sendmmsg(fd, messages + sent, (unsigned)(count - sent), 0);
        if (n <= 0)
            break;
        sent += n;
    }
    return sent;
}

// Thread body: one client socket from the source address passed in argument.
static void *clientMain(void *argument) {
    struct in_addr source = *(struct in_addr *)argument;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in local, remote;
    memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_addr = source;
    memset(&remote, 0, sizeof remote);
    remote.sin_family = AF_INET;
    remote.sin_port = htons(7);
    remote.sin_addr = target;
    struct timeval wait = {0, LOSS_WAIT_US};
    int buffer = 1 << 20;
    if (fd < 0 || bind(fd, (struct sockaddr *)&local, sizeof local) != 0 ||
        connect(fd, (struct sockaddr *)&remote, sizeof remote) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) {
        perror("udp_load: socket");
        atomic_store(&failed, 1);
        return NULL;
    }
    (void)setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    static char storage[MAX_SOCKETS][MAX_WINDOW][REPLY_SIZE];
    static atomic_int nextSlot;
    int slot = atomic_fetch_add(&nextSlot, 1);
    struct mmsghdr messages[MAX_WINDOW];
    struct iovec parts[MAX_WINDOW];
    double end = now() + seconds;
    int inFlight = sendQueries(fd, window);
    while (now() < end && atomic_load(&replies) < countLimit) {
        memset(messages, 0, sizeof messages);
        for (int i = 0; i < window; i++) {
            parts[i].iov_base = storage[slot][i];
            parts[i].iov_len = REPLY_SIZE;
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        int n = recvmmsg(fd, messages, (unsigned)window, MSG_WAITFORONE, NULL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                atomic_fetch_add(&lost, inFlight);
                inFlight = sendQueries(fd, window);
            }
            continue;
        }
        atomic_fetch_add(&replies, n);
        atomic_store(&lastReplyBytes, (int)messages[n - 1].msg_len);
        inFlight -= n;
        inFlight += sendQueries(fd, n);
    }
    close(fd);
    return NULL;
}

int main(int argc, char **argv) {
    if (argc != 7) {
        fprintf(stderr, "usage: udp_load TARGET SOCKETS BASE WINDOW SECONDS COUNT\n");
        return 2;
    }
    int sockets = atoi(argv[2]);
    int base = atoi(argv[3]);
    window = atoi(argv[4]);
    seconds = atof(argv[5]);
    countLimit = atoll(argv[6]);
    if (inet_pton(AF_INET, argv[1], &target) != 1 || sockets < 1 || sockets > MAX_SOCKETS ||
        base < 1 || base + sockets > 255 || window < 1 || window > MAX_WINDOW || seconds <= 0 ||
        countLimit < 1) {
        fprintf(stderr, "udp_load: bad arguments\n");
        return 2;
    }
    pthread_t threads[MAX_SOCKETS];
    struct in_addr sources[MAX_SOCKETS];
    double start = now();
    for (int k = 0; k < sockets; k++) {
        sources[k].s_addr = htonl((127u << 24) | (unsigned)(base + k));
        pthread_create(&threads[k], NULL, clientMain, &sources[k]);
    }
    for (int k = 0; k < sockets; k++)
        pthread_join(threads[k], NULL);
    double elapsed = now() - start;
    long long total = atomic_load(&replies);
    printf("replies %lld seconds %.3f rate %.0f lost %lld bytes %d\n", total, elapsed,
           (double)total / elapsed, (long long)atomic_load(&lost), atomic_load(&lastReplyBytes));
    return atomic_load(&failed) ? 1 : 0;
}
