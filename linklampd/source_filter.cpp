// linklampd/source_filter.cpp: a classic BPF socket filter (SO_ATTACH_FILTER) that keeps only
// datagrams from status_clients with a source port of 1024 or more.
#include "linklampd/source_filter.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <sys/socket.h>

namespace {

// For a UDP socket the filter sees the datagram from its UDP header on; the IP header is reached
// through the kernel's network-header offset.
enum {
    SOURCE_ADDRESS_AT = SKF_NET_OFF + 12, // IPv4 source address
    SOURCE_PORT_AT = 0,                   // UDP source port
    KEEP_WHOLE = 0xFFFFFFFF,              // return value: keep the whole datagram
    DROP = 0
};

struct sock_filter statement(uint16_t code, uint32_t k) {
    struct sock_filter s = {code, 0, 0, k};
    return s;
}

struct sock_filter jump(uint16_t code, uint32_t k, uint8_t ifTrue, uint8_t ifFalse) {
    struct sock_filter s = {code, ifTrue, ifFalse, k};
    return s;
}

} // namespace

int installSourceFilter(int fd, const ServiceConfig *config) {
    struct sock_filter program[SOURCE_FILTER_MAX_INSTRUCTIONS];
    int n = 0;
    const NetworkList &clients = config->statusClients;
    // M[0] = the source address (loads are in network byte order, read as a number).
    program[n++] = statement(BPF_LD | BPF_W | BPF_ABS, (uint32_t)SOURCE_ADDRESS_AT);
    program[n++] = statement(BPF_ST, 0);
    // Per network: A = M[0] & mask; equal to the network: on to the port check. A network's
    // jump skips the 3 instructions of each later network and the final drop.
    for (int i = 0; i < clients.count; i++) {
        int later = clients.count - 1 - i;
        program[n++] = statement(BPF_LD | BPF_MEM, 0);
        program[n++] = statement(BPF_ALU | BPF_AND | BPF_K, ntohl(clients.networks[i].mask));
        program[n++] = jump(BPF_JMP | BPF_JEQ | BPF_K, ntohl(clients.networks[i].address),
                            (uint8_t)(3 * later + 1), 0);
    }
    program[n++] = statement(BPF_RET | BPF_K, DROP); // a stranger
    program[n++] = statement(BPF_LD | BPF_H | BPF_ABS, SOURCE_PORT_AT);
    program[n++] = jump(BPF_JMP | BPF_JGE | BPF_K, LOWEST_CLIENT_PORT, 0, 1);
    program[n++] = statement(BPF_RET | BPF_K, KEEP_WHOLE);
    program[n++] = statement(BPF_RET | BPF_K, DROP); // another service's port
    struct sock_fprog filter;
    filter.len = (unsigned short)n;
    filter.filter = program;
    return setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter);
}
