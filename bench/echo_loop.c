// bench/echo_loop.c: the yardstick for the service's throughput: a bare blocking
// recvfrom/sendto loop on ADDR:7 that sends every datagram straight back to its sender.
//
// Usage: echo_loop ADDR [PORT]   runs until it is killed; prints "ready" once bound.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: echo_loop ADDR [PORT]\n");
        return 2;
    }
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in local;
    memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_port = htons((unsigned short)(argc == 3 ? atoi(argv[2]) : 7));
    if (fd < 0 || inet_pton(AF_INET, argv[1], &local.sin_addr) != 1 ||
        bind(fd, (struct sockaddr *)&local, sizeof local) != 0) {
        perror("echo_loop: bind");
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    char buffer[2048];
    for (;;) {
        struct sockaddr_in from;
        socklen_t fromLength = sizeof from;
        ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, (struct sockaddr *)&from, &fromLength);
        if (n < 0)
            continue;
        sendto(fd, buffer, (size_t)n, 0, (struct sockaddr *)&from, fromLength);
    }
}
