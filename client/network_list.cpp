// client/network_list.cpp: parsing and matching of the client allow-lists.
#include "client/network_list.h"

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

int parseNetwork(const char *text, Network *out) {
    char address[INET_ADDRSTRLEN];
    const char *slash = strchr(text, '/');
    size_t addressLength = slash != NULL ? (size_t)(slash - text) : strlen(text);
    if (addressLength == 0 || addressLength >= sizeof address)
        return -1;
    memcpy(address, text, addressLength);
    address[addressLength] = '\0';
    struct in_addr parsed;
    if (inet_pton(AF_INET, address, &parsed) != 1)
        return -1;
    int prefix = 32;
    if (slash != NULL) {
        const char *digits = slash + 1;
        if (digits[0] == '\0' || strlen(digits) > 2)
            return -1;
        for (const char *d = digits; *d != '\0'; d++)
            if (*d < '0' || *d > '9')
                return -1;
        prefix = atoi(digits);
        if (prefix > 32)
            return -1;
    }
    uint32_t hostMask = prefix == 0 ? 0 : 0xFFFFFFFFu << (32 - prefix);
    uint32_t host = ntohl(parsed.s_addr);
    if ((host & ~hostMask) != 0)
        return -1;
    out->address = htonl(host);
    out->mask = htonl(hostMask);
    return 0;
}

int networkListAdd(NetworkList *list, const Network *network) {
    if (list->count >= MAX_NETWORKS)
        return -1;
    list->networks[list->count++] = *network;
    return 0;
}

void networkListLoopback(NetworkList *list) {
    list->count = 1;
    list->networks[0].address = htonl(0x7F000000u);
    list->networks[0].mask = htonl(0xFF000000u);
}

bool networkListContains(const NetworkList *list, uint32_t address) {
    for (int i = 0; i < list->count; i++)
        if ((address & list->networks[i].mask) == list->networks[i].address)
            return true;
    return false;
}

bool networkWithin(const Network *a, const Network *b) {
    return (a->mask & b->mask) == b->mask && (a->address & b->mask) == b->address;
}

bool networkWithinList(const Network *network, const NetworkList *list) {
    for (int i = 0; i < list->count; i++)
        if (networkWithin(network, &list->networks[i]))
            return true;
    return false;
}

bool networkListWithin(const NetworkList *inner, const NetworkList *outer) {
    for (int i = 0; i < inner->count; i++)
        if (!networkWithinList(&inner->networks[i], outer))
            return false;
    return true;
}
