// linklampd/wake_hosts.cpp: reading and checking the hosts that can be woken, the directed
// broadcast of a network, and the magic packet.
#include "linklampd/wake_hosts.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "app/text_rules.h"
#include "linklampd/daemon_log.h"
#include "linklampd/request_decision.h"

namespace {

void problem(std::vector<WakeProblem> *problems, int line, const char *format, ...)
    LINKLAMP_PRINTF(3, 4);

void problem(std::vector<WakeProblem> *problems, int line, const char *format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    problems->push_back(WakeProblem{line, text});
}

int lineOf(const toml::node &node) {
    return (int)node.source().begin.line;
}

std::string quoted(const std::string &text) {
    char out[LOG_QUOTED_SIZE];
    return quoteBytes(text.data(), text.size(), out, sizeof out);
}

// A number min <= value <= max (integer or fractional) into *out; false after a problem.
bool readNumber(std::vector<WakeProblem> *problems, const toml::node &node, const char *what,
                double min, double max, double *out) {
    if (node.is_integer())
        *out = (double)node.as_integer()->get();
    else if (node.is_floating_point())
        *out = node.as_floating_point()->get();
    else {
        problem(problems, lineOf(node), "%s must be a number", what);
        return false;
    }
    if (!(*out >= min && *out <= max)) {
        problem(problems, lineOf(node), "%s must be between %g and %g", what, min, max);
        return false;
    }
    return true;
}

bool readInteger(std::vector<WakeProblem> *problems, const toml::node &node, const char *what,
                 int64_t min, int64_t max, int64_t *out) {
    if (!node.is_integer()) {
        problem(problems, lineOf(node), "%s must be a whole number", what);
        return false;
    }
    *out = node.as_integer()->get();
    if (*out < min || *out > max) {
        problem(problems, lineOf(node), "%s must be between %lld and %lld", what, (long long)min,
                (long long)max);
        return false;
    }
    return true;
}

// True when network a lies within network b.
bool networkWithin(const Network &a, const Network &b) {
    return (a.mask & b.mask) == b.mask && (a.address & b.mask) == b.address;
}

} // namespace

void wakeConfigDefault(WakeConfig *wake) {
    wake->clientsGiven = false;
    networkListLoopback(&wake->clients);
    wake->clientsLine = 0;
    wake->sourceRate.perSecond = 0.5;
    wake->sourceRate.burst = 5;
    wake->sourceRate.answerEvery = 0;
    wake->hostRate.perSecond = 0.2;
    wake->hostRate.burst = 3;
    wake->hostRate.answerEvery = 0;
    wake->hosts.clear();
}

int parseMacAddress(const char *text, unsigned char mac[6]) {
    if (strlen(text) != 17)
        return -1;
    char separator = text[2];
    if (separator != '-' && separator != ':')
        return -1;
    for (int i = 0; i < 6; i++) {
        const char *p = text + i * 3;
        int high = hexDigitValue(p[0]), low = hexDigitValue(p[1]);
        if (high < 0 || low < 0 || (i < 5 && p[2] != separator))
            return -1;
        mac[i] = (unsigned char)(high * 16 + low);
    }
    return 0;
}

int parseWakePassword(const char *text, unsigned char password[WAKE_PASSWORD_SIZE]) {
    if (strlen(text) != 2 * WAKE_PASSWORD_SIZE)
        return -1;
    for (int i = 0; i < WAKE_PASSWORD_SIZE; i++) {
        int high = hexDigitValue(text[2 * i]), low = hexDigitValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return -1;
        password[i] = (unsigned char)(high * 16 + low);
    }
    return 0;
}

int directedBroadcast(uint32_t address, uint32_t netmask, uint32_t *broadcast) {
    uint32_t mask = ntohl(netmask);
    uint32_t hostBits = ~mask;
    if ((hostBits & (hostBits + 1)) != 0) // not ones followed by zeros
        return -1;
    // /0 is no network to broadcast on; /31 (two peers, RFC 3021) and /32 have no broadcast.
    if (mask == 0 || hostBits < 3)
        return -1;
    *broadcast = htonl((ntohl(address) & mask) | hostBits);
    return 0;
}

size_t buildWakePacket(const WakeHost *host, unsigned char packet[WAKE_PACKET_SIZE]) {
    memset(packet, 0xFF, 6);
    for (int copy = 0; copy < 16; copy++)
        memcpy(packet + 6 + copy * 6, host->mac, 6);
    if (!host->hasPassword)
        return 102;
    memcpy(packet + 102, host->password, WAKE_PASSWORD_SIZE);
    return WAKE_PACKET_SIZE;
}

bool readWakeServiceKey(const std::string &key, int line, const toml::node &node, WakeConfig *wake,
                        std::vector<WakeProblem> *problems) {
    if (key == "wake_clients") {
        wake->clientsGiven = true;
        wake->clientsLine = line;
        wake->clients.count = 0;
        const toml::array *array = node.as_array();
        if (array == NULL) {
            problem(problems, line, "wake_clients must be an array of strings");
            return true;
        }
        for (const toml::node &item : *array) {
            Network n;
            if (!item.is_string()) {
                problem(problems, lineOf(item), "wake_clients must be an array of strings");
                continue;
            }
            const std::string text = item.as_string()->get();
            if (parseNetwork(text.c_str(), &n) != 0)
                problem(problems, lineOf(item),
                        "wake_clients: %s is not an IPv4 address or network (a.b.c.d or "
                        "a.b.c.d/n with the host bits zero)",
                        quoted(text).c_str());
            else if (networkListAdd(&wake->clients, &n) != 0)
                problem(problems, lineOf(item), "wake_clients: more than %d networks",
                        MAX_NETWORKS);
        }
        return true;
    }
    if (key == "wake_rate")
        readNumber(problems, node, "wake_rate", 0.001, 1000.0, &wake->sourceRate.perSecond);
    else if (key == "wake_burst")
        readNumber(problems, node, "wake_burst", 1.0, 1000.0, &wake->sourceRate.burst);
    else if (key == "wake_host_rate")
        readNumber(problems, node, "wake_host_rate", 0.001, 1000.0, &wake->hostRate.perSecond);
    else if (key == "wake_host_burst")
        readNumber(problems, node, "wake_host_burst", 1.0, 1000.0, &wake->hostRate.burst);
    else
        return false;
    return true;
}

void readWakeHost(const toml::table &table, WakeConfig *wake, std::vector<WakeProblem> *problems) {
    WakeHost h;
    h.line = (int)table.source().begin.line;
    memset(h.mac, 0, sizeof h.mac);
    memset(h.password, 0, sizeof h.password);
    h.hasPassword = false;
    h.port = WAKE_DEFAULT_PORT;
    h.repeat = WAKE_DEFAULT_REPEAT;
    h.interfaceLine = h.line;
    bool good = true, haveName = false, haveMac = false, haveInterface = false;
    for (const auto &[key, node] : table) {
        const std::string k(key.str());
        int line = (int)key.source().begin.line;
        if (k == "name") {
            if (!node.is_string()) {
                problem(problems, line, "name must be a string");
                good = false;
                continue;
            }
            h.name = node.as_string()->get();
            char wire[WIRE_NAME_SIZE];
            const char *why = "";
            if (!checkConnectionName(h.name.data(), h.name.size(), wire, &why)) {
                problem(problems, line, "host name %s %s", quoted(h.name).c_str(), why);
                good = false;
            } else {
                h.wireName = wire;
                haveName = true;
            }
        } else if (k == "mac") {
            if (!node.is_string() || parseMacAddress(node.as_string()->get().c_str(), h.mac) != 0) {
                problem(problems, line,
                        "mac must be six pairs of hex digits between '-' or ':', e.g. "
                        "\"00-11-22-33-44-55\"");
                good = false;
            } else {
                haveMac = true;
            }
        } else if (k == "interface") {
            h.interfaceLine = line;
            if (!node.is_string()) {
                problem(problems, line, "interface must be a string");
                good = false;
                continue;
            }
            h.interfaceName = node.as_string()->get();
            if (h.interfaceName.empty() || h.interfaceName.size() >= IFNAMSIZ ||
                h.interfaceName.find('/') != std::string::npos ||
                h.interfaceName.find_first_of(" \t\n") != std::string::npos) {
                problem(problems, line, "interface %s is not a network interface name",
                        quoted(h.interfaceName).c_str());
                good = false;
            } else {
                haveInterface = true;
            }
        } else if (k == "port") {
            int64_t port;
            if (readInteger(problems, node, "port", 1, 65535, &port))
                h.port = (uint16_t)port;
            else
                good = false;
        } else if (k == "repeat") {
            int64_t repeat;
            if (readInteger(problems, node, "repeat", 1, WAKE_MAX_REPEAT, &repeat))
                h.repeat = (int)repeat;
            else
                good = false;
        } else if (k == "password") {
            // The value is a secret: no message ever quotes it.
            if (!node.is_string() ||
                parseWakePassword(node.as_string()->get().c_str(), h.password) != 0) {
                problem(problems, line,
                        "password must be 12 hex digits (the SecureOn password, e.g. "
                        "\"a1b2c3d4e5f6\")");
                good = false;
            } else {
                h.hasPassword = true;
            }
        } else {
            problem(problems, line, "unknown key %s in [[host]]", quoted(k).c_str());
            good = false;
        }
    }
    if (table.get("name") == NULL)
        problem(problems, h.line, "host has no name");
    if (table.get("mac") == NULL)
        problem(problems, h.line, "host %s has no mac", quoted(h.name).c_str());
    if (table.get("interface") == NULL)
        problem(problems, h.line, "host %s has no interface to send on", quoted(h.name).c_str());
    if (!good || !haveName || !haveMac || !haveInterface)
        return;
    for (const WakeHost &other : wake->hosts) {
        if (other.wireName == h.wireName) {
            problem(problems, h.line, "host name %s travels like the host name at line %d",
                    quoted(h.name).c_str(), other.line);
            return;
        }
    }
    if (wake->hosts.size() >= MAX_WAKE_HOSTS) {
        problem(problems, h.line, "more than %d hosts", MAX_WAKE_HOSTS);
        return;
    }
    wake->hosts.push_back(h);
}

void checkWakeClients(const WakeConfig *wake, const NetworkList *statusClients,
                      std::vector<WakeProblem> *problems) {
    if (!wake->clientsGiven)
        return;
    for (int c = 0; c < wake->clients.count; c++) {
        const Network &n = wake->clients.networks[c];
        bool inside = false;
        for (int k = 0; k < statusClients->count && !inside; k++)
            inside = networkWithin(n, statusClients->networks[k]);
        if (inside)
            continue;
        struct in_addr a;
        a.s_addr = n.address;
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &a, text, sizeof text);
        problem(problems, wake->clientsLine, "wake_clients: %s/%d is not within status_clients",
                text, __builtin_popcount(n.mask));
    }
}

void checkWakeMachine(const char *path, const WakeConfig *wake,
                      std::vector<std::string> *warnings) {
    char text[1400];
    bool anyPassword = false;
    for (const WakeHost &h : wake->hosts) {
        anyPassword = anyPassword || h.hasPassword;
        if (if_nametoindex(h.interfaceName.c_str()) != 0)
            continue;
        snprintf(text, sizeof text,
                 "%s:%d: interface: %s of host %s does not exist (now); a wake of it fails "
                 "until it does",
                 path, h.interfaceLine, quoted(h.interfaceName).c_str(), quoted(h.name).c_str());
        warnings->push_back(text);
    }
    struct stat st;
    if (anyPassword && stat(path, &st) == 0 && (st.st_mode & S_IROTH) != 0) {
        snprintf(text, sizeof text,
                 "%s: holds a SecureOn password but is readable by others (mode %03o); make it "
                 "chmod 640 (or 600)",
                 path, (unsigned)(st.st_mode & 0777));
        warnings->push_back(text);
    }
}
