// linklampd/wake_hosts.h: the machines the service may wake for its clients: the [[host]]
// tables and the wake keys of [service], their checks, the directed broadcast of an interface's
// network and the magic packet (with its optional SecureOn password).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include <toml++/toml.h>

#include "linklampd/access.h"
#include "linklampd/rate_limit.h"
#include "linklampd/request_decision.h"

enum {
    WAKE_PASSWORD_SIZE = 6,
    WAKE_PACKET_SIZE = 102 + WAKE_PASSWORD_SIZE, // the largest packet: with a password
    WAKE_DEFAULT_PORT = 9,
    WAKE_DEFAULT_REPEAT = 3,
    WAKE_MAX_REPEAT = 20,
    WAKE_REPEAT_GAP_MS = 100 // between the packets of one wake
};

// One machine that can be woken.
struct WakeHost {
    std::string name;          // as configured, spaces as spaces
    std::string wireName;      // as it travels, spaces as 0xA0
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

// A problem found while reading, at line (0: the file as a whole), without the path.
struct WakeProblem {
    int line;
    std::string text;
};

// No hosts, wake_clients following control_clients, one wake per source every 2 s with bursts of
// 5, one per host every 5 s with bursts of 3.
void wakeConfigDefault(WakeConfig *wake);

// Reads "00-11-22-33-44-55" (or with ':') into mac. Returns 0 or -1.
int parseMacAddress(const char *text, unsigned char mac[6]);

// Reads a SecureOn password of exactly 12 hex digits into password. Returns 0 or -1.
int parseWakePassword(const char *text, unsigned char password[WAKE_PASSWORD_SIZE]);

// The directed broadcast (network order) of the network of address with netmask (both network
// order): 0, or -1 for a mask that is not a prefix, or a prefix of 0, 31 or 32 (no broadcast).
int directedBroadcast(uint32_t address, uint32_t netmask, uint32_t *broadcast);

// Builds the magic packet of host into packet: 102 bytes, and its 6-byte password after them.
// Returns the length.
size_t buildWakePacket(const WakeHost *host, unsigned char packet[WAKE_PACKET_SIZE]);

// The TOML readers. They record problems in *problems and never put a password in one.
// Takes one key of [service] when it is a wake key (wake_clients, wake_rate, wake_burst,
// wake_host_rate, wake_host_burst); false for any other key.
bool readWakeServiceKey(const std::string &key, int line, const toml::node &node, WakeConfig *wake,
                        std::vector<WakeProblem> *problems);
// One [[host]] table, checked whole; a good one is added to wake.
void readWakeHost(const toml::table &table, WakeConfig *wake, std::vector<WakeProblem> *problems);
// After the whole file: wake_clients must lie within status_clients.
void checkWakeClients(const WakeConfig *wake, const NetworkList *statusClients,
                      std::vector<WakeProblem> *problems);

// The checks that look at this machine, for --check-config and the start: each host's interface
// exists (a warning: it may appear later), and a file holding a password is readable by nobody
// but its owner and group (no o+r). Appends "PATH[:LINE]: ..." warnings.
void checkWakeMachine(const char *path, const WakeConfig *wake, std::vector<std::string> *warnings);
