// linklampd/config_file.cpp: reading the TOML configuration and its drop-in files with toml++
// (header-only, without exceptions) and checking every value, with the file and line of each
// problem.
#include "linklampd/config_file.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <net/if.h>

#include <toml++/toml.h>

#include "app/text_rules.h"
#include "linklampd/service_log.h"

namespace {

// Problems are gathered with their lines and reported in the order of the file (the tables of
// toml++ keep their keys sorted, not in file order).
struct Problem {
    int line;
    std::string text;
};

struct Reader {
    const char *path;
    bool dropIn; // a file of the drop-in directory: [[connection]] and [[host]] tables only
    std::vector<Problem> problems;
    std::vector<std::string> *warnings; // what works but is likely a slip
};

// Where a table stands, as a message names an earlier one: "line N" in the file being read,
// else "FILE:N".
std::string placeOf(const Reader *r, const std::string &file, int line) {
    char text[1200];
    if (file == r->path)
        snprintf(text, sizeof text, "line %d", line);
    else
        snprintf(text, sizeof text, "%s:%d", file.c_str(), line);
    return text;
}

// Records one problem at line (0: the file as a whole).
void problem(Reader *r, int line, const char *format, ...) LINKLAMP_PRINTF(3, 4);

void problem(Reader *r, int line, const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = locatedMessage(r->path, line, format, args);
    va_end(args);
    r->problems.push_back(Problem{line, text});
}

// Records one warning at line.
void warn(Reader *r, int line, const char *format, ...) LINKLAMP_PRINTF(3, 4);

void warn(Reader *r, int line, const char *format, ...) {
    va_list args;
    va_start(args, format);
    r->warnings->push_back(locatedMessage(r->path, line, format, args));
    va_end(args);
}

// The line a value starts on.
int lineOf(const toml::node &node) {
    return (int)node.source().begin.line;
}

// Quotes a configured text for a message (it may hold anything).
std::string quoted(const std::string &text) {
    char out[LOG_QUOTED_SIZE];
    return quoteBytes(text.data(), text.size(), out, sizeof out);
}

// Readers of one value: true with *out set, or false after recording what is wrong.
bool readString(Reader *r, const toml::node &node, const char *what, std::string *out) {
    if (!node.is_string()) {
        problem(r, lineOf(node), "%s must be a string", what);
        return false;
    }
    *out = node.as_string()->get();
    return true;
}

bool readStringList(Reader *r, const toml::node &node, const char *what,
                    std::vector<std::string> *out) {
    const toml::array *array = node.as_array();
    if (array == NULL) {
        problem(r, lineOf(node), "%s must be an array of strings", what);
        return false;
    }
    out->clear();
    for (const toml::node &item : *array) {
        if (!item.is_string()) {
            problem(r, lineOf(item), "%s must be an array of strings", what);
            return false;
        }
        out->push_back(item.as_string()->get());
    }
    return true;
}

// A number of seconds (integer or fractional), min <= value <= max (min >= 0), as milliseconds.
bool readSeconds(Reader *r, const toml::node &node, const char *what, double min, double max,
                 int64_t *outMs) {
    double value;
    if (node.is_integer())
        value = (double)node.as_integer()->get();
    else if (node.is_floating_point())
        value = node.as_floating_point()->get();
    else {
        problem(r, lineOf(node), "%s must be a number of seconds", what);
        return false;
    }
    if (!(value >= min && value <= max)) {
        problem(r, lineOf(node), "%s must be between %g and %g seconds", what, min, max);
        return false;
    }
    // To the nearest millisecond (min, and so value, is never negative), without libm's llround:
    // the service uses nothing else of libm, and loading it would cost ~300 KiB resident.
    *outMs = (int64_t)(value * 1000.0 + 0.5);
    return true;
}

bool readNumber(Reader *r, const toml::node &node, const char *what, double min, double max,
                double *out) {
    if (node.is_integer())
        *out = (double)node.as_integer()->get();
    else if (node.is_floating_point())
        *out = node.as_floating_point()->get();
    else {
        problem(r, lineOf(node), "%s must be a number", what);
        return false;
    }
    if (!(*out >= min && *out <= max)) {
        problem(r, lineOf(node), "%s must be between %g and %g", what, min, max);
        return false;
    }
    return true;
}

bool readInteger(Reader *r, const toml::node &node, const char *what, int64_t min, int64_t max,
                 int64_t *out) {
    if (!node.is_integer()) {
        problem(r, lineOf(node), "%s must be a whole number", what);
        return false;
    }
    *out = node.as_integer()->get();
    if (*out < min || *out > max) {
        problem(r, lineOf(node), "%s must be between %lld and %lld", what, (long long)min,
                (long long)max);
        return false;
    }
    return true;
}

// A duration text ("15m", "8h", "1h30m", "90s"; parseDurationText) from 1 s to 30 days.
bool readDuration(Reader *r, const toml::node &node, const char *what, int64_t *outMs) {
    std::string text;
    if (!readString(r, node, what, &text))
        return false;
    int64_t ms = 0;
    if (parseDurationText(text.c_str(), &ms) != 0) {
        problem(r, lineOf(node),
                "%s must be a duration such as \"90s\", \"15m\", \"8h\" or \"1h30m\"", what);
        return false;
    }
    if (ms < 1000 || ms > (int64_t)30 * 86400000) {
        problem(r, lineOf(node), "%s must be between 1s and 30d", what);
        return false;
    }
    *outMs = ms;
    return true;
}

// An allow-list: an array of "a.b.c.d" or "a.b.c.d/n" texts replacing the default.
void readNetworks(Reader *r, const toml::node &node, const char *what, NetworkList *list) {
    std::vector<std::string> texts;
    if (!readStringList(r, node, what, &texts))
        return;
    list->count = 0;
    const toml::array *array = node.as_array();
    for (size_t i = 0; i < texts.size(); i++) {
        Network n;
        int line = lineOf(*array->get(i));
        if (parseNetwork(texts[i].c_str(), &n) != 0)
            problem(r, line,
                    "%s: %s is not an IPv4 address or network (a.b.c.d or a.b.c.d/n "
                    "with the host bits zero)",
                    what, quoted(texts[i]).c_str());
        else if (networkListAdd(list, &n) != 0)
            problem(r, line, "%s: more than %d networks", what, MAX_NETWORKS);
    }
}

// The listen addresses: a non-empty array of dotted IPv4 addresses.
void readListen(Reader *r, const toml::node &node, ServiceConfig *config) {
    std::vector<std::string> texts;
    if (!readStringList(r, node, "listen", &texts))
        return;
    config->listen.clear();
    config->listenLines.clear();
    const toml::array *array = node.as_array();
    if (texts.empty())
        problem(r, lineOf(node), "listen must name at least one address");
    for (size_t i = 0; i < texts.size(); i++) {
        struct in_addr a;
        int line = lineOf(*array->get(i));
        if (inet_pton(AF_INET, texts[i].c_str(), &a) != 1)
            problem(r, line, "listen: %s is not an IPv4 address", quoted(texts[i]).c_str());
        else if (config->listen.size() >= MAX_LISTEN_ADDRESSES)
            problem(r, line, "listen: more than %d addresses", MAX_LISTEN_ADDRESSES);
        else {
            config->listen.push_back(a);
            config->listenLines.push_back(line);
        }
    }
}

// Every network of inner (the list of key at line) must lie within one of status_clients, since
// a request from outside status_clients gets nothing at all.
void checkWithinStatus(Reader *r, int line, const char *key, const NetworkList *inner,
                       const NetworkList *statusClients) {
    for (int c = 0; c < inner->count; c++) {
        const Network &n = inner->networks[c];
        if (networkWithinList(&n, statusClients))
            continue;
        struct in_addr a;
        a.s_addr = n.address;
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &a, text, sizeof text);
        problem(r, line, "%s: %s/%d is not within status_clients", key, text,
                __builtin_popcount(n.mask));
    }
}

// The name of a connection or host (what: "connection" or "host") into *name, and the form it
// travels in into *wire: a string that can travel (checkConnectionName). False after recording
// what is wrong.
bool readName(Reader *r, const toml::node &node, int line, const char *what, std::string *name,
              std::string *wire) {
    if (!readString(r, node, "name", name))
        return false;
    char wireName[WIRE_NAME_SIZE];
    const char *why = "";
    if (!checkConnectionName(name->data(), name->size(), wireName, &why)) {
        problem(r, line, "%s name %s %s", what, quoted(*name).c_str(), why);
        return false;
    }
    if (!name->empty() && (isWhiteSpace(name->front()) || isWhiteSpace(name->back())))
        warn(r, line,
             "name: %s name %s begins or ends with white space: it works, but is hard to see "
             "and to type",
             what, quoted(*name).c_str());
    *wire = wireName;
    return true;
}

// A network interface name, read into *out: the kernel's rule (not empty, shorter than
// IFNAMSIZ, no '/' and no white space). False after recording what is wrong.
bool readInterface(Reader *r, const toml::node &node, int line, std::string *out) {
    if (!readString(r, node, "interface", out))
        return false;
    bool good = !out->empty() && out->size() < IFNAMSIZ && out->find('/') == std::string::npos;
    for (char c : *out)
        good = good && !isWhiteSpace(c);
    if (!good)
        problem(r, line, "interface %s is not a network interface name", quoted(*out).c_str());
    return good;
}

// One wake key of [service] (wake_clients, wake_rate, wake_burst, wake_host_rate,
// wake_host_burst); false for any other key.
bool readWakeKey(Reader *r, const std::string &key, int line, const toml::node &node,
                 WakeConfig *wake) {
    if (key == "wake_clients") {
        wake->clientsGiven = true;
        wake->clientsLine = line;
        readNetworks(r, node, "wake_clients", &wake->clients);
    } else if (key == "wake_rate") {
        readNumber(r, node, "wake_rate", 0.001, 1000.0, &wake->sourceRate.perSecond);
    } else if (key == "wake_burst") {
        readNumber(r, node, "wake_burst", 1.0, 1000.0, &wake->sourceRate.burst);
    } else if (key == "wake_host_rate") {
        readNumber(r, node, "wake_host_rate", 0.001, 1000.0, &wake->hostRate.perSecond);
    } else if (key == "wake_host_burst") {
        readNumber(r, node, "wake_host_burst", 1.0, 1000.0, &wake->hostRate.burst);
    } else {
        return false;
    }
    return true;
}

// The [service] table; unknown keys are problems, so that a typo is never silently ignored.
void readService(Reader *r, const toml::table &table, ServiceConfig *config) {
    for (const auto &[key, node] : table) {
        const std::string k(key.str());
        int line = (int)key.source().begin.line;
        if (k == "listen") {
            readListen(r, node, config);
        } else if (k == "user") {
            config->userLine = line;
            if (readString(r, node, "user", &config->user) && config->user.empty())
                problem(r, line, "user must not be empty");
        } else if (k == "status_clients") {
            readNetworks(r, node, "status_clients", &config->statusClients);
        } else if (k == "control_clients") {
            readNetworks(r, node, "control_clients", &config->controlClients);
            config->controlClientsLine = line;
        } else if (k == "rate") {
            readNumber(r, node, "rate", 0.01, 100000.0, &config->rate.perSecond);
        } else if (k == "burst") {
            readNumber(r, node, "burst", 1.0, 100000.0, &config->rate.burst);
        } else if (k == "reply_budget") {
            readNumber(r, node, "reply_budget", 1000.0, 1e12, &config->rate.replyBudget);
        } else if (k == "over_limit_answer_every") {
            int64_t every;
            if (readInteger(r, node, "over_limit_answer_every", 0, 1000000, &every))
                config->rate.answerEvery = (uint32_t)every;
        } else if (k == "state_directory") {
            if (readString(r, node, "state_directory", &config->stateDirectory) &&
                (config->stateDirectory.empty() || config->stateDirectory[0] != '/'))
                problem(r, line, "state_directory must be an absolute path");
        } else if (k == "keep_days" || k == "keep_months" || k == "month_starts_on") {
            int64_t value;
            int64_t most = k == "keep_days" ? 36600 : k == "keep_months" ? 1200 : 28;
            int *target = k == "keep_days"     ? &config->keepDays
                          : k == "keep_months" ? &config->keepMonths
                                               : &config->monthStartsOn;
            if (readInteger(r, node, k.c_str(), 1, most, &value))
                *target = (int)value;
        } else if (k == "log_window") {
            readSeconds(r, node, "log_window", 0.001, 86400.0, &config->logWindowMs);
        } else if (k == "log_lines_per_window") {
            int64_t lines;
            if (readInteger(r, node, "log_lines_per_window", 0, 10000, &lines))
                config->logLinesPerWindow = (int)lines;
        } else if (!readWakeKey(r, k, line, node, &config->wake)) {
            problem(r, line, "unknown key %s in [service]", quoted(k).c_str());
        }
    }
}

// An argument list: at least the program, given by an absolute path, and no NUL anywhere.
bool checkArguments(Reader *r, int line, const char *what, const ArgumentList &args) {
    if (args.empty()) {
        problem(r, line, "%s must name at least the program", what);
        return false;
    }
    if (args[0].empty() || args[0][0] != '/') {
        problem(r, line, "%s: the program %s must be given by its absolute path", what,
                quoted(args[0]).c_str());
        return false;
    }
    for (const std::string &a : args) {
        if (a.find('\0') != std::string::npos) {
            problem(r, line, "%s: an argument contains a NUL byte", what);
            return false;
        }
    }
    return true;
}

// One [[connection]] table, checked whole; a good one is added to config.
void readConnection(Reader *r, const toml::table &table, ServiceConfig *config) {
    ConnectionConfig c;
    c.file = r->path;
    c.line = (int)table.source().begin.line;
    c.commandTimeoutMs = 60000;
    c.checkTimeoutMs = 2000;
    c.settleMs = 30000;
    c.rules.idleMs = c.rules.maxSessionMs = 0;
    c.rules.idleBelow = IDLE_BELOW_DEFAULT;
    c.checkLine = c.dialLine = c.hangupLine = c.line;
    int idleBelowLine = 0, ruleLine = 0;
    bool haveName = false, haveDial = false, haveHangup = false;
    int checkLine = c.line;
    for (const auto &[key, node] : table) {
        const std::string k(key.str());
        int line = (int)key.source().begin.line;
        if (k == "name") {
            haveName = readName(r, node, line, "connection", &c.name, &c.wireName);
        } else if (k == "interface") {
            readInterface(r, node, line, &c.interfaceName);
        } else if (k == "check") {
            checkLine = line;
            c.checkLine = line;
            if (readStringList(r, node, "check", &c.check))
                checkArguments(r, line, "check", c.check);
        } else if (k == "dial") {
            c.dialLine = line;
            haveDial =
                readStringList(r, node, "dial", &c.dial) && checkArguments(r, line, "dial", c.dial);
        } else if (k == "hangup") {
            c.hangupLine = line;
            haveHangup = readStringList(r, node, "hangup", &c.hangup) &&
                         checkArguments(r, line, "hangup", c.hangup);
        } else if (k == "command_timeout") {
            readSeconds(r, node, "command_timeout", 0.01, 3600.0, &c.commandTimeoutMs);
        } else if (k == "check_timeout") {
            readSeconds(r, node, "check_timeout", 0.01, 60.0, &c.checkTimeoutMs);
        } else if (k == "settle_time") {
            readSeconds(r, node, "settle_time", 0.0, 3600.0, &c.settleMs);
        } else if (k == "idle_hangup") {
            readDuration(r, node, "idle_hangup", &c.rules.idleMs);
            ruleLine = ruleLine == 0 ? line : ruleLine;
        } else if (k == "idle_below") {
            int64_t below;
            if (readInteger(r, node, "idle_below", 1, (int64_t)1 << 40, &below))
                c.rules.idleBelow = (uint64_t)below;
            idleBelowLine = line;
        } else if (k == "max_session") {
            readDuration(r, node, "max_session", &c.rules.maxSessionMs);
            ruleLine = ruleLine == 0 ? line : ruleLine;
        } else {
            problem(r, line, "unknown key %s in [[connection]]", quoted(k).c_str());
        }
    }
    if (!haveName && table.get("name") == NULL)
        problem(r, c.line, "connection has no name");
    if (table.get("dial") == NULL)
        problem(r, c.line, "connection %s has no dial command", quoted(c.name).c_str());
    if (table.get("hangup") == NULL)
        problem(r, c.line, "connection %s has no hangup command", quoted(c.name).c_str());
    bool hasInterface = table.get("interface") != NULL, hasCheck = table.get("check") != NULL;
    if (hasInterface == hasCheck)
        problem(r, hasCheck ? checkLine : c.line,
                "connection %s needs exactly one of interface and check to tell when it is up",
                quoted(c.name).c_str());
    if (idleBelowLine != 0 && table.get("idle_hangup") == NULL)
        problem(r, idleBelowLine, "idle_below of connection %s needs idle_hangup",
                quoted(c.name).c_str());
    // Both rules hang up by the traffic or time of an interface; a check tells neither.
    if (ruleLine != 0 && hasCheck && !hasInterface)
        problem(r, ruleLine,
                "connection %s: idle_hangup and max_session need an interface (its traffic and "
                "the time it is up are read from it), not a check",
                quoted(c.name).c_str());
    if (!haveName || !haveDial || !haveHangup)
        return;
    for (const ConnectionConfig &other : config->connections) {
        if (other.wireName == c.wireName && other.name == c.name) {
            problem(r, c.line, "connection name %s: the same name as the connection at %s",
                    quoted(c.name).c_str(), placeOf(r, other.file, other.line).c_str());
            return;
        }
        if (other.wireName == c.wireName) {
            problem(r, c.line,
                    "connection name %s travels as the same bytes as %s, the name of the "
                    "connection at %s (names travel in the tray's code page)",
                    quoted(c.name).c_str(), quoted(other.name).c_str(),
                    placeOf(r, other.file, other.line).c_str());
            return;
        }
    }
    if (config->connections.size() >= MAX_CONNECTIONS) {
        problem(r, c.line, "more than %d connections", MAX_CONNECTIONS);
        return;
    }
    config->connections.push_back(c);
}

// One [[host]] table, checked whole; a good one is added to wake. The password is a secret: no
// message ever quotes it.
void readHost(Reader *r, const toml::table &table, WakeConfig *wake) {
    WakeHost h;
    h.file = r->path;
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
            haveName = readName(r, node, line, "host", &h.name, &h.wireName);
            good = good && haveName;
        } else if (k == "mac") {
            if (!node.is_string() || parseMacAddress(node.as_string()->get().c_str(), h.mac) != 0) {
                problem(r, line,
                        "mac must be six pairs of hex digits between '-' or ':', e.g. "
                        "\"00-11-22-33-44-55\"");
                good = false;
            } else {
                haveMac = true;
            }
        } else if (k == "interface") {
            h.interfaceLine = line;
            haveInterface = readInterface(r, node, line, &h.interfaceName);
            good = good && haveInterface;
        } else if (k == "port") {
            int64_t port;
            if (readInteger(r, node, "port", 1, 65535, &port))
                h.port = (uint16_t)port;
            else
                good = false;
        } else if (k == "repeat") {
            int64_t repeat;
            if (readInteger(r, node, "repeat", 1, WAKE_MAX_REPEAT, &repeat))
                h.repeat = (int)repeat;
            else
                good = false;
        } else if (k == "password") {
            if (!node.is_string() ||
                parseWakePassword(node.as_string()->get().c_str(), h.password) != 0) {
                problem(r, line,
                        "password must be 12 hex digits (the SecureOn password, e.g. "
                        "\"a1b2c3d4e5f6\")");
                good = false;
            } else {
                h.hasPassword = true;
            }
        } else {
            problem(r, line, "unknown key %s in [[host]]", quoted(k).c_str());
            good = false;
        }
    }
    if (table.get("name") == NULL)
        problem(r, h.line, "host has no name");
    if (table.get("mac") == NULL)
        problem(r, h.line, "host %s has no mac", quoted(h.name).c_str());
    if (table.get("interface") == NULL)
        problem(r, h.line, "host %s has no interface to send on", quoted(h.name).c_str());
    if (!good || !haveName || !haveMac || !haveInterface)
        return;
    for (const WakeHost &other : wake->hosts) {
        if (other.wireName == h.wireName && other.name == h.name) {
            problem(r, h.line, "host name %s: the same name as the host at %s",
                    quoted(h.name).c_str(), placeOf(r, other.file, other.line).c_str());
            return;
        }
        if (other.wireName == h.wireName) {
            problem(r, h.line,
                    "host name %s travels as the same bytes as %s, the name of the host at %s "
                    "(names travel in the tray's code page)",
                    quoted(h.name).c_str(), quoted(other.name).c_str(),
                    placeOf(r, other.file, other.line).c_str());
            return;
        }
    }
    if (wake->hosts.size() >= MAX_WAKE_HOSTS) {
        problem(r, h.line, "more than %d hosts", MAX_WAKE_HOSTS);
        return;
    }
    wake->hosts.push_back(h);
}

} // namespace

void serviceConfigDefault(ServiceConfig *config) {
    config->listen.clear();
    struct in_addr loopback;
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    config->listen.push_back(loopback);
    config->user.clear();
    networkListLoopback(&config->statusClients);
    networkListLoopback(&config->controlClients);
    rateSettingsDefault(&config->rate);
    config->logWindowMs = 60000;
    config->logLinesPerWindow = 5;
    config->connections.clear();
    config->userLine = 0;
    config->controlClientsLine = 0;
    config->listenLines.assign(1, 0);
    config->warnings.clear();
    wakeConfigDefault(&config->wake);
    config->files.clear();
    config->stateDirectory.clear();
    config->keepDays = 400;
    config->keepMonths = 120;
    config->monthStartsOn = 1;
}

namespace {

// Reads the TOML text of one file (r names it) into config, over what config holds already, so
// that the tables of several files can add up. Returns false when the text is no TOML at all
// (then its one problem says where). *sawConnection is set when it has [[connection]] tables.
bool readText(Reader *r, const std::string &text, ServiceConfig *config, bool *sawConnection) {
    toml::parse_result parsed = toml::parse(text, std::string_view(r->path));
    if (!parsed) {
        const toml::parse_error &e = parsed.error();
        std::string description(e.description());
        problem(r, (int)e.source().begin.line, "%s", description.c_str());
        return false;
    }
    const toml::table &root = parsed.table();
    for (const auto &[key, node] : root) {
        const std::string k(key.str());
        int line = (int)key.source().begin.line;
        if (r->dropIn && k != "connection" && k != "host") {
            problem(r, line,
                    "%s %s: a drop-in file holds only [[connection]] and [[host]] tables; the "
                    "rest belongs in the main file",
                    k == "service" ? "table" : "unknown key or table", quoted(k).c_str());
        } else if (k == "service") {
            if (!node.is_table())
                problem(r, line, "service must be a table ([service])");
            else
                readService(r, *node.as_table(), config);
        } else if (k == "connection") {
            const toml::array *array = node.as_array();
            if (array == NULL || !array->is_array_of_tables()) {
                problem(r, line, "connection must be an array of tables ([[connection]])");
                continue;
            }
            *sawConnection = true;
            for (const toml::node &item : *array)
                readConnection(r, *item.as_table(), config);
        } else if (k == "host") {
            const toml::array *array = node.as_array();
            if (array == NULL || !array->is_array_of_tables()) {
                problem(r, line, "host must be an array of tables ([[host]])");
                continue;
            }
            for (const toml::node &item : *array)
                readHost(r, *item.as_table(), &config->wake);
        } else {
            problem(r, line, "unknown key or table %s", quoted(k).c_str());
        }
    }
    return true;
}

// The checks across tables, once everything is read: every control and wake network lies within
// status_clients.
void checkAcrossTables(Reader *r, const ServiceConfig *config) {
    if (config->controlClientsLine > 0)
        checkWithinStatus(r, config->controlClientsLine, "control_clients", &config->controlClients,
                          &config->statusClients);
    if (config->wake.clientsGiven)
        checkWithinStatus(r, config->wake.clientsLine, "wake_clients", &config->wake.clients,
                          &config->statusClients);
}

} // namespace

namespace {

// The problems of one file in the order of its lines, appended to errors.
void takeProblems(Reader *r, std::vector<std::string> *errors) {
    std::stable_sort(r->problems.begin(), r->problems.end(),
                     [](const Problem &a, const Problem &b) { return a.line < b.line; });
    for (const Problem &p : r->problems)
        errors->push_back(p.text);
}

// The whole text of the regular file at path into *text; false with *why set when it cannot be
// read.
bool readWholeFile(const char *path, std::string *text, std::string *why) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *why = strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        *why = strerror(errno);
        close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = S_ISDIR(st.st_mode) ? "it is a directory" : "it is not a regular file";
        close(fd);
        return false;
    }
    text->clear();
    char buffer[8192];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *why = strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        text->append(buffer, (size_t)n);
    }
    close(fd);
    return true;
}

// A message "PATH: cannot read the file: WHY" (or "the directory") for errors.
std::string unreadable(const std::string &path, const char *what, const std::string &why) {
    char text[1400];
    snprintf(text, sizeof text, "%s: cannot read the %s: %s", path.c_str(), what, why.c_str());
    return text;
}

// The drop-in file names of dir, in byte order: those ending in ".toml" and not beginning with
// '.'. False with *why set when the directory exists but cannot be read; a missing one has none.
bool dropInNames(const std::string &dir, std::vector<std::string> *names, std::string *why) {
    names->clear();
    DIR *d = opendir(dir.c_str());
    if (d == NULL) {
        if (errno == ENOENT)
            return true;
        *why = errno == ENOTDIR ? "it is not a directory" : strerror(errno);
        return false;
    }
    errno = 0;
    const struct dirent *e;
    while ((e = readdir(d)) != NULL) {
        size_t length = strlen(e->d_name);
        if (e->d_name[0] != '.' && length > 5 && strcmp(e->d_name + length - 5, ".toml") == 0)
            names->push_back(e->d_name);
        errno = 0;
    }
    int readError = errno;
    closedir(d);
    if (readError != 0) {
        *why = strerror(readError);
        return false;
    }
    std::sort(names->begin(), names->end(), [](const std::string &a, const std::string &b) {
        return strcmp(a.c_str(), b.c_str()) < 0;
    });
    return true;
}

// The warning of a configuration without a connection, at the main file.
void warnWithoutConnection(const char *path, ServiceConfig *config) {
    config->warnings.push_back(std::string(path) +
                               ": no [[connection]] is configured: the service answers every "
                               "status request with '0' and an empty list");
}

} // namespace

int parseServiceConfig(const std::string &text, const char *path, ServiceConfig *config,
                       std::vector<std::string> *errors) {
    Reader reader;
    reader.path = path;
    reader.dropIn = false;
    reader.warnings = &config->warnings;
    Reader *r = &reader;
    serviceConfigDefault(config);
    config->files.push_back(path);
    bool sawConnection = false;
    if (!readText(r, text, config, &sawConnection)) {
        errors->push_back(r->problems[0].text);
        return -1;
    }
    checkAcrossTables(r, config);
    if (!sawConnection && r->problems.empty())
        warnWithoutConnection(path, config);
    takeProblems(r, errors);
    return r->problems.empty() ? 0 : -1;
}

std::string dropInDirectory(const char *path) {
    return std::string(path) + ".d";
}

int loadServiceConfig(const char *path, ServiceConfig *config, std::vector<std::string> *errors) {
    std::string text, why;
    if (!readWholeFile(path, &text, &why)) {
        serviceConfigDefault(config);
        errors->push_back(unreadable(path, "file", why));
        return -1;
    }
    size_t before = errors->size();
    Reader main;
    main.path = path;
    main.dropIn = false;
    main.warnings = &config->warnings;
    serviceConfigDefault(config);
    config->files.push_back(path);
    bool sawConnection = false;
    if (!readText(&main, text, config, &sawConnection)) {
        errors->push_back(main.problems[0].text);
        return -1;
    }
    checkAcrossTables(&main, config);
    takeProblems(&main, errors);

    // The drop-in files add their tables in the order of their names.
    const std::string dir = dropInDirectory(path);
    std::vector<std::string> names;
    if (!dropInNames(dir, &names, &why))
        errors->push_back(unreadable(dir, "directory", why));
    for (const std::string &name : names) {
        const std::string file = dir + "/" + name;
        if (!readWholeFile(file.c_str(), &text, &why)) {
            errors->push_back(unreadable(file, "file", why));
            continue;
        }
        config->files.push_back(file);
        Reader dropIn;
        dropIn.path = file.c_str();
        dropIn.dropIn = true;
        dropIn.warnings = &config->warnings;
        if (!readText(&dropIn, text, config, &sawConnection)) {
            errors->push_back(dropIn.problems[0].text);
            continue;
        }
        takeProblems(&dropIn, errors);
    }
    if (!sawConnection && errors->size() == before)
        warnWithoutConnection(path, config);
    return errors->size() == before ? 0 : -1;
}

std::string locatedMessage(const char *path, int line, const char *format, va_list args) {
    char text[1024];
    vsnprintf(text, sizeof text, format, args);
    char full[1400];
    if (line > 0)
        snprintf(full, sizeof full, "%s:%d: %s", path, line, text);
    else
        snprintf(full, sizeof full, "%s: %s", path, text);
    return full;
}
