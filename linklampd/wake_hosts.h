// linklampd/wake_hosts.h: the machines the service may wake for its clients, as the [[host]]
// tables and the wake keys of [service] give them (config.cpp reads them), and the texts of a
// MAC address and a SecureOn password.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "client/network_list.h"
#include "linklampd/rate_limit.h"
#include "linklampd/request_decision.h"

enum {
    WAKE_PASSWORD_SIZE = 6,
    WAKE_PACKET_SIZE =
        MAGIC_PACKET_SIZE + WAKE_PASSWORD_SIZE, // the largest packet: with a password
    WAKE_DEFAULT_PORT = 9,
    WAKE_DEFAULT_REPEAT = 3,
    WAKE_MAX_REPEAT = 20,
    WAKE_REPEAT_GAP_MS = 100 // between the packets of one wake
};

// One machine that can be woken.
struct WakeHost {
    std::string name;          // as configured, spaces as spaces
    std::string wireName;      // as it travels, spaces as 0xA0
    std::string file;          // the file its table is in, for messages
    int line;                  // where its table starts, for messages
    unsigned char mac[6];      // the machine's network card
    std::string interfaceName; // the LAN interface the packet leaves through
    int interfaceLine;
    uint16_t port; // UDP destination port
    bool hasPassword;
    unsigned char password[WAKE_PASSWORD_SIZE]; // SecureOn; a secret: never logged
    int repeat;                                 // packets per wake
};

// The wake part of the configuration.
struct WakeConfig {
    bool clientsGiven;   // wake_clients was in the file; else the control clients apply
    NetworkList clients; // who may ask for a wake (inside status_clients)
    int clientsLine;
    RateSettings sourceRate; // per source address
    RateSettings hostRate;   // per host
    std::vector<WakeHost> hosts;
};

// No hosts, wake_clients following control_clients, one wake per source every 2 s with bursts of
// 5, one per host every 5 s with bursts of 3.
void wakeConfigDefault(WakeConfig *wake);

// Reads the strict form "00-11-22-33-44-55" (or with ':' throughout) into mac. Returns 0 or -1.
int parseMacAddress(const char *text, unsigned char mac[6]);

// Reads a SecureOn password of exactly 12 hex digits into password. Returns 0 or -1.
int parseWakePassword(const char *text, unsigned char password[WAKE_PASSWORD_SIZE]);
