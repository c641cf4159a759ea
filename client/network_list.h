// client/network_list.h: allow-lists of client networks (IPv4 address and prefix length).
#pragma once

#include <stddef.h>
#include <stdint.h>

enum { MAX_NETWORKS = 64 };

// One network; address and mask in network byte order, address already masked.
struct Network {
    uint32_t address;
    uint32_t mask;
};

struct NetworkList {
    int count;
    Network networks[MAX_NETWORKS];
};

// Reads "a.b.c.d" (a single address) or "a.b.c.d/n" (0 <= n <= 32) into *out. Host bits set
// beside the prefix are an error, so that a typo is not silently widened. Returns 0 or -1.
int parseNetwork(const char *text, Network *out);

// Adds a network; -1 when the list is full.
int networkListAdd(NetworkList *list, const Network *network);

// Sets the list to the loopback network 127.0.0.0/8 alone, the default of both lists.
void networkListLoopback(NetworkList *list);

// True when network a lies within network b.
bool networkWithin(const Network *a, const Network *b);

// True when network lies within one of the list's networks.
bool networkWithinList(const Network *network, const NetworkList *list);

// True when every network of inner lies within one of outer's.
bool networkListWithin(const NetworkList *inner, const NetworkList *outer);

// True when the network-order address lies in one of the list's networks.
bool networkListContains(const NetworkList *list, uint32_t address);
