// bench/round_trip.c: the least a status query can cost as a whole process: one socket, the
// query "connect" to ADDRESS:7, one reply awaited for at most a second, its status byte printed.
// The yardstick for linklampctl status.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: round_trip ADDRESS\n");
        return 64;
    }
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(7);
    if (inet_pton(AF_INET, argv[1], &address.sin_addr) != 1)
        return 64;
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0 || connect(s, (struct sockaddr *)&address, sizeof address) != 0)
        return 3;
    if (send(s, "connect", 8, 0) != 8)
        return 3;
    struct pollfd wait = {s, POLLIN, 0};
    char reply[1401];
    if (poll(&wait, 1, 1000) != 1 || recv(s, reply, 1400, 0) < 1)
        return 3;
    close(s);
    printf("%c\n", reply[0]);
    return 0;
}
