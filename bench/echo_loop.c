// bench/echo_loop.c: the yardstick for the service's throughput: a bare blocking
// recvfrom/sendto loop on ADDR:7 that sends every datagram straight back to its sender. With
// --batch it takes up to 64 datagrams per recvmmsg and answers them with one sendmmsg, which
// shows what batching the system calls is worth on this machine.
//
// Usage: echo_loop [--batch] ADDR   runs until it is killed; prints "ready" once bound.
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

enum { BATCH = 64, DATAGRAM_SIZE = 2048 };

// One datagram at a time: recvfrom, then sendto back to the sender.
static void echoSingly(int fd) {
    char buffer[DATAGRAM_SIZE];
    for (;;) {
        struct sockaddr_in from;
        socklen_t fromLength = sizeof from;
        ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, (struct sockaddr *)&from, &fromLength);
        if (n < 0)
            continue;
        sendto(fd, buffer, (size_t)n, 0, (struct sockaddr *)&from, fromLength);
    }
}

// Up to BATCH datagrams per recvmmsg (waiting for the first only), all sent back by sendmmsg.
static void echoBatched(int fd) {
    static char buffers[BATCH][DATAGRAM_SIZE];
    struct sockaddr_in sources[BATCH];
    struct iovec parts[BATCH];
    struct mmsghdr messages[BATCH];
    for (;;) {
        memset(messages, 0, sizeof messages);
        for (int i = 0; i < BATCH; i++) {
            parts[i].iov_base = buffers[i];
            parts[i].iov_len = DATAGRAM_SIZE;
            messages[i].msg_hdr.msg_name = &sources[i];
            messages[i].msg_hdr.msg_namelen = sizeof sources[i];
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        int n = recvmmsg(fd, messages, BATCH, MSG_WAITFORONE, NULL);
        if (n <= 0)
            continue;
        for (int i = 0; i < n; i++)
            parts[i].iov_len = messages[i].msg_len;
        int sent = 0;
        while (sent < n) {
            int k = sendmmsg(fd, messages + sent, (unsigned)(n - sent), 0);
            if (k <= 0)
                break;
            sent += k;
        }
    }
}

int main(int argc, char **argv) {
    int batch = argc == 3 && strcmp(argv[1], "--batch") == 0;
    if (argc != 2 + batch) {
        fprintf(stderr, "usage: echo_loop [--batch] ADDR\n");
        return 2;
    }
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in local;
    memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_port = htons(7);
    if (fd < 0 || inet_pton(AF_INET, argv[1 + batch], &local.sin_addr) != 1 ||
        bind(fd, (struct sockaddr *)&local, sizeof local) != 0) {
        perror("echo_loop: bind");
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    if (batch)
        echoBatched(fd);
    else
        echoSingly(fd);
    return 0;
}
