// linklamp-web/config.cpp: the configuration file (TOML through toml++), the listen addresses and
// the password hash of --hash-password (libsodium); the TLS files are read by tls.cpp.
#include "linklamp-web/web.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <sodium.h>
#include <toml++/toml.h>

void webConfigDefault(WebConfig *config) {
    config->gateway = "127.0.0.1";
    config->listen.clear();
    ListenAddress a;
    parseListenAddress("127.0.0.1:8077", &a);
    config->listen.push_back(a);
    networkListLoopback(&config->viewClients);
    networkListLoopback(&config->controlClients);
    config->serverNames.assign(1, "localhost");
    config->codepage = CODEPAGE_UTF8; // linklampd's names come from its TOML file: UTF-8
    config->passwordHash.clear();
    config->maxConnections = 2048;
    config->maxConnectionsPerSource = 32;
    config->maxEventClients = 1024;
    config->requestTimeout = 10;
    config->requestDeadline = 30;
    config->controlRate = 1.0;
    config->controlBurst = 5.0;
    config->tlsCertificate = TlsFile{"", 0, ""};
    config->tlsKey = TlsFile{"", 0, ""};
}

int parseListenAddress(const std::string &text, ListenAddress *out) {
    size_t colon = text.rfind(':');
    std::string host = colon == std::string::npos ? text : text.substr(0, colon);
    unsigned long port = WEB_DEFAULT_PORT;
    if (colon != std::string::npos) {
        const char *p = text.c_str() + colon + 1;
        char *end = NULL;
        port = strtoul(p, &end, 10);
        if (*p == '\0' || *end != '\0' || port == 0 || port > 65535)
            return -1;
    }
    struct in_addr a;
    if (inet_pton(AF_INET, host.c_str(), &a) != 1)
        return -1;
    out->host = host;
    // The address stays in network byte order as inet_pton left it, while the port below is kept
    // in host order.
    out->address = a.s_addr;
    out->port = (uint16_t)port;
    // The text always carries the port, even when the input left it out.
    out->text = host + ":" + std::to_string(port);
    return 0;
}

namespace {

// The configuration's reader: the path for messages and the count of problems.
struct Reader {
    const char *path;
    int problems;
};

// Prints path, line, key and text, and counts the problem instead of stopping, so one run can
// report several mistakes. The count is what makes readWebConfig fail in the end.
void problem(Reader *r, const toml::node &node, const char *text, const std::string &key) {
    fprintf(stderr, "%s:%d: %s: %s\n", r->path, (int)node.source().begin.line, key.c_str(), text);
    r->problems++;
}

// Reads an array of strings; false (and a problem) for anything else.
bool readStrings(Reader *r, const toml::node &node, const std::string &key,
                 std::vector<std::string> *out) {
    const toml::array *array = node.as_array();
    if (array == NULL) {
        problem(r, node, "must be an array of strings", key);
        return false;
    }
    // Cleared only once the node is known to be an array, so a value of another type leaves *out
    // as it was. A wrong item further on leaves the strings before it in *out.
    out->clear();
    for (const toml::node &item : *array) {
        const std::string *s = item.is_string() ? &item.as_string()->get() : NULL;
        if (s == NULL) {
            problem(r, item, "must be an array of strings", key);
            return false;
        }
        out->push_back(*s);
    }
    return true;
}

// Replaces the list with the networks named in the file and stops at the first entry that fails.
// Entries before that one stay in the list, but the counted problem makes the whole read fail.
void readNetworks(Reader *r, const toml::node &node, const std::string &key, NetworkList *list) {
    std::vector<std::string> texts;
    if (!readStrings(r, node, key, &texts))
        return;
    // The file's networks take the place of the defaults rather than adding to them; an empty
    // array leaves an empty list.
    list->count = 0;
    for (const std::string &t : texts) {
        Network n;
        if (parseNetwork(t.c_str(), &n) != 0 || networkListAdd(list, &n) != 0) {
            problem(r, node, ("'" + t + "' is not an IPv4 address or network").c_str(), key);
            return;
        }
    }
}

// Reads a whole number within low..high into *out.
void readInt(Reader *r, const toml::node &node, const std::string &key, int low, int high,
             int *out) {
    std::optional<int64_t> v = node.value<int64_t>();
    // The is_integer test is needed because value<int64_t>() also converts a float without a
    // fraction: 10.0 would otherwise pass as 10.
    if (!node.is_integer() || !v || *v < low || *v > high) {
        problem(
            r, node,
            ("must be a whole number from " + std::to_string(low) + " to " + std::to_string(high))
                .c_str(),
            key);
        return;
    }
    *out = (int)*v;
}

// Unlike readInt it accepts both TOML number types, so control_burst = 5 and 5.0 mean the same.
// *out keeps its value when a problem is reported.
void readNumber(Reader *r, const toml::node &node, const std::string &key, double low,
                double *out) {
    std::optional<double> v = node.value<double>();
    if (!v || *v < low) {
        problem(r, node, "must be a number, at least the smallest allowed", key);
        return;
    }
    *out = *v;
}

} // namespace

int readWebConfig(const char *path, WebConfig *config, int *problems) {
    webConfigDefault(config);
    *problems = 1;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fprintf(stderr, "%s: cannot be read\n", path);
        return -1;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    Reader reader = {path, 0};
    Reader *r = &reader;
    toml::parse_result parsed = toml::parse(buffer.str(), std::string_view(path));
    if (!parsed) {
        const toml::parse_error &e = parsed.error();
        fprintf(stderr, "%s:%d: %s\n", path, (int)e.source().begin.line,
                std::string(e.description()).c_str());
        return -1;
    }
    *problems = 0;
    for (const auto &[k, node] : parsed.table()) {
        const std::string key(k.str());
        if (key == "gateway") {
            if (!node.is_string() || node.as_string()->get().empty())
                problem(r, node, "must be a host name or address", key);
            else
                config->gateway = node.as_string()->get();
        } else if (key == "listen") {
            std::vector<std::string> texts;
            if (!readStrings(r, node, key, &texts))
                continue;
            config->listen.clear();
            for (const std::string &t : texts) {
                ListenAddress a;
                if (parseListenAddress(t, &a) != 0)
                    problem(r, node, ("'" + t + "' is not ADDRESS:PORT (IPv4)").c_str(), key);
                else
                    config->listen.push_back(a);
            }
            if (config->listen.empty() || config->listen.size() > WEB_MAX_LISTEN)
                problem(r, node, "must name 1 to 8 addresses", key);
        } else if (key == "view_clients") {
            readNetworks(r, node, key, &config->viewClients);
        } else if (key == "control_clients") {
            readNetworks(r, node, key, &config->controlClients);
        } else if (key == "server_names") {
            readStrings(r, node, key, &config->serverNames);
        } else if (key == "codepage") {
            if (!node.is_string() ||
                codepageFromWord(node.as_string()->get().c_str(), &config->codepage) != 0)
                problem(r, node, "must be one of \"utf8\", \"cp1252\" and \"latin1\"", key);
        } else if (key == "control_password_hash") {
            if (!node.is_string())
                problem(r, node, "must be a text made by linklamp-web --hash-password", key);
            else
                config->passwordHash = node.as_string()->get();
            if (!config->passwordHash.empty() &&
                config->passwordHash.compare(0, 10, "$argon2id$") != 0 &&
                config->passwordHash.compare(0, 9, "$argon2i$") != 0)
                problem(r, node, "is not a hash made by linklamp-web --hash-password", key);
        } else if (key == "tls_certificate" || key == "tls_key") {
            TlsFile *f = key == "tls_key" ? &config->tlsKey : &config->tlsCertificate;
            if (!node.is_string() || node.as_string()->get().empty())
                problem(r, node, "must be the path of a PEM file", key);
            else
                *f = TlsFile{node.as_string()->get(), (int)node.source().begin.line, ""};
        } else if (key == "max_connections") {
            readInt(r, node, key, 16, 65536, &config->maxConnections);
        } else if (key == "max_connections_per_source") {
            readInt(r, node, key, 1, 65536, &config->maxConnectionsPerSource);
        } else if (key == "max_event_clients") {
            readInt(r, node, key, 1, 65536, &config->maxEventClients);
        } else if (key == "request_timeout") {
            readInt(r, node, key, 1, 3600, &config->requestTimeout);
        } else if (key == "request_deadline") {
            readInt(r, node, key, 1, 3600, &config->requestDeadline);
        } else if (key == "control_rate") {
            readNumber(r, node, key, 0.01, &config->controlRate);
        } else if (key == "control_burst") {
            readNumber(r, node, key, 1.0, &config->controlBurst);
        } else {
            problem(r, node, "unknown key", key);
        }
    }
    if (!networkListWithin(&config->controlClients, &config->viewClients)) {
        fprintf(stderr, "%s: control_clients must lie inside view_clients\n", path);
        r->problems++;
    }
    // The key files only of a file that serves otherwise: each problem once.
    if (r->problems == 0)
        r->problems += readWebTls(path, config);
    *problems = r->problems;
    return r->problems == 0 ? 0 : -1;
}

void warnWebConfigFile(const char *path, const WebConfig &config) {
    struct stat st;
    if (config.passwordHash.empty() || stat(path, &st) != 0 || (st.st_mode & S_IROTH) == 0)
        return;
    // Root-only is enough: the unit hands the file to the service as a credential.
    fprintf(stderr,
            "warning: %s: holds control_password_hash but is readable by others (mode %03o); "
            "make it readable by root only: chown root:root %s && chmod 640 %s\n",
            path, (unsigned)(st.st_mode & 0777), path, path);
}

// Only the hash goes to standard output and every message to standard error, so the output can be
// redirected. Returns 0 or 1, fit for an exit status.
int hashPasswordFromStdin(void) {
    if (sodium_init() < 0) {
        fprintf(stderr, "linklamp-web: libsodium cannot start\n");
        return 1;
    }
    char line[1024];
    if (fgets(line, sizeof line, stdin) == NULL) {
        fprintf(stderr, "linklamp-web: no password on standard input\n");
        return 1;
    }
    // Cuts at the first CR or LF, so input ending in CRLF gives the same password; without a line
    // end, n is the full length.
    size_t n = strcspn(line, "\r\n");
    line[n] = '\0';
    if (n == 0) {
        fprintf(stderr, "linklamp-web: the password is empty\n");
        return 1;
    }
    // The string holds the salt and cost settings along with the hash, so nothing else need be
    // stored to verify a password. The salt is random: the same password gives a different line
    // each time.
    char hash[crypto_pwhash_STRBYTES];
    int rc = crypto_pwhash_str(hash, line, n, crypto_pwhash_OPSLIMIT_INTERACTIVE,
                               crypto_pwhash_MEMLIMIT_INTERACTIVE);
    // Wiped before rc is looked at, so both outcomes clear the password; sodium_memzero is not
    // optimized away as a plain memset may be.
    sodium_memzero(line, sizeof line);
    if (rc != 0) {
        fprintf(stderr, "linklamp-web: out of memory while hashing\n");
        return 1;
    }
    printf("%s\n", hash);
    return 0;
}
