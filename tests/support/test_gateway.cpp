// tests/support/test_gateway.cpp: the scripted test gateway of the test suites, a program of its
// own: it answers each request by a script (including replies a real service never sends) and
// reports every datagram it gets. It reuses the service's port-7 sockets (sharing the port with
// the tests' Wake-on-LAN receiver). CLI11 reports through exceptions: this file is built with
// them.

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "app/text_rules.h"
#include "linklampd/udp_endpoint.h"

namespace {

enum BehaviourKind { SILENCE, EMPTY, OVERSIZE, ECHO, REPLY };

struct Behaviour {
    BehaviourKind kind = SILENCE;
    std::string bytes; // REPLY: the datagram
    size_t size = 0;   // OVERSIZE: its length
};

struct ScriptedAddress {
    std::string name;
    struct in_addr address;
    int fd;
    Behaviour standing;
    std::deque<Behaviour> queued;
};

std::vector<ScriptedAddress> addresses;

// Reads C escapes: \n \t \r \0 \\ \xHH; any other character stands for itself.
std::string unescape(const char *text) {
    std::string out;
    for (const char *p = text; *p != '\0'; p++) {
        if (*p != '\\' || p[1] == '\0') {
            out += *p;
            continue;
        }
        p++;
        switch (*p) {
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case '0':
            out += '\0';
            break;
        case 'x':
            if (hexDigitValue(p[1]) >= 0 && hexDigitValue(p[2]) >= 0) {
                out += (char)(hexDigitValue(p[1]) * 16 + hexDigitValue(p[2]));
                p += 2;
            } else {
                out += 'x';
            }
            break;
        default:
            out += *p;
        }
    }
    return out;
}

// Writes one event line: a word and its text.
void report(const char *event, const char *text) {
    printf("%s %s\n", event, text);
    fflush(stdout);
}

double monotonicSeconds(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

bool parseBehaviour(const char *text, Behaviour *behaviour) {
    if (strcmp(text, "silence") == 0) {
        behaviour->kind = SILENCE;
    } else if (strcmp(text, "empty") == 0) {
        behaviour->kind = EMPTY;
    } else if (strcmp(text, "echo") == 0) {
        behaviour->kind = ECHO;
    } else if (strncmp(text, "oversize ", 9) == 0) {
        behaviour->kind = OVERSIZE;
        behaviour->size = strtoul(text + 9, NULL, 10);
        if (behaviour->size > 65507)
            return false;
    } else if (strncmp(text, "reply ", 6) == 0) {
        behaviour->kind = REPLY;
        behaviour->bytes = unescape(text + 6);
    } else {
        return false;
    }
    return true;
}

ScriptedAddress *findAddress(const std::string &name) {
    for (ScriptedAddress &a : addresses)
        if (a.name == name)
            return &a;
    return NULL;
}

void listen(const std::string &name) {
    struct in_addr address;
    if (inet_pton(AF_INET, name.c_str(), &address) != 1) {
        report("error bad address", name.c_str());
        return;
    }
    if (findAddress(name) == NULL) {
        int fd = udpEndpointOpen(&address, 7, PORT_SHARED);
        if (fd < 0) {
            printf("error cannot bind %s:7: %s\n", name.c_str(), strerror(errno));
            fflush(stdout);
            return;
        }
        addresses.push_back({name, address, fd, Behaviour(), {}});
    }
    report("ready", name.c_str());
}

// Carries out one command line; returns false for "quit".
bool runCommand(const char *line) {
    char verb[16], name[64];
    int used = 0;
    if (line[0] == '\0' || line[0] == '#')
        return true;
    if (sscanf(line, "%15s %63s %n", verb, name, &used) < 2) {
        if (strcmp(line, "quit") == 0)
            return false;
        report("error bad command:", line);
        return true;
    }
    if (strcmp(verb, "listen") == 0) {
        listen(name);
        return true;
    }
    // "sync TOKEN": every command before it has been carried out.
    if (strcmp(verb, "sync") == 0) {
        report("synced", name);
        return true;
    }
    ScriptedAddress *target = findAddress(name);
    if (target == NULL) {
        report("error not listening on", name);
        return true;
    }
    Behaviour behaviour;
    if (strcmp(verb, "clear") == 0) {
        target->queued.clear();
    } else if ((strcmp(verb, "set") == 0 || strcmp(verb, "queue") == 0) &&
               parseBehaviour(line + used, &behaviour)) {
        if (verb[0] == 's')
            target->standing = behaviour;
        else
            target->queued.push_back(behaviour);
    } else {
        report("error bad command:", line);
    }
    return true;
}

// Receives one datagram on fd into buffer (size bytes) and its sender into *source. Returns its
// full length (more than size when it was cut), or -1.
ssize_t receiveOne(int fd, void *buffer, size_t size, struct sockaddr_in *source) {
    struct iovec part = {buffer, size};
    char control[CMSG_SPACE(sizeof(struct in_pktinfo))];
    struct msghdr message;
    memset(&message, 0, sizeof message);
    message.msg_name = source;
    message.msg_namelen = sizeof *source;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    return recvmsg(fd, &message, MSG_TRUNC);
}

// Sends one datagram on fd to target from the local address from. Returns the byte count or -1.
ssize_t sendOne(int fd, const void *data, size_t length, const struct sockaddr_in *target,
                const struct in_addr *from) {
    UdpReply reply;
    reply.data = data;
    reply.length = length;
    reply.target = *target;
    reply.from = *from;
    reply.sent = false;
    return udpEndpointSendBatch(fd, &reply, 1) == 1 ? (ssize_t)length : -1;
}

void answer(ScriptedAddress &a) {
    static char datagram[65536];
    struct sockaddr_in source;
    ssize_t n = receiveOne(a.fd, datagram, sizeof datagram, &source);
    if (n < 0)
        return;
    size_t kept = (size_t)n < sizeof datagram ? (size_t)n : sizeof datagram;
    std::string hex;
    for (size_t i = 0; i < kept; i++) {
        hex += hexDigitChar((unsigned char)datagram[i] >> 4);
        hex += hexDigitChar((unsigned char)datagram[i]);
    }
    printf("request %s %.6f %s\n", a.name.c_str(), monotonicSeconds(), hex.c_str());
    fflush(stdout);

    Behaviour behaviour = a.standing;
    if (!a.queued.empty()) {
        behaviour = a.queued.front();
        a.queued.pop_front();
    }
    std::string reply;
    switch (behaviour.kind) {
    case SILENCE:
        return;
    case EMPTY:
        break;
    case OVERSIZE:
        reply.assign(behaviour.size, 'x');
        break;
    case ECHO:
        reply.assign(datagram, kept);
        break;
    case REPLY:
        reply = behaviour.bytes;
        break;
    }
    ssize_t sent = sendOne(a.fd, reply.data(), reply.size(), &source, &a.address);
    printf("replied %s %zd\n", a.name.c_str(), sent);
    fflush(stdout);
}

// Runs every command of a script file; false when one of them was "quit".
bool runScriptFile(const char *path) {
    FILE *file = fopen(path, "r");
    if (file == NULL) {
        report("error cannot open script", path);
        return false;
    }
    char line[4096];
    bool going = true;
    while (going && fgets(line, sizeof line, file) != NULL) {
        line[strcspn(line, "\r\n")] = '\0';
        going = runCommand(line);
    }
    fclose(file);
    return going;
}

// Runs the commands of scriptFile (if not null), then those arriving on standard input, serving
// the addresses they name until "quit" or the end of standard input. Returns the exit code.
int runTestScript(const char *scriptFile) {
    if (scriptFile != NULL && !runScriptFile(scriptFile))
        return 0;
    std::string pending;
    for (;;) {
        std::vector<struct pollfd> watched;
        watched.push_back({STDIN_FILENO, POLLIN, 0});
        for (const ScriptedAddress &a : addresses)
            watched.push_back({a.fd, POLLIN, 0});
        if (poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        // Commands first: a test that changed an answer before it sent a request must find
        // the request answered the new way, even when both arrived while this process waited.
        if (watched[0].revents & (POLLIN | POLLHUP)) {
            char chunk[4096];
            ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
            if (n <= 0)
                return 0; // the test that drives this gateway has gone
            pending.append(chunk, (size_t)n);
            size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                if (!runCommand(line.c_str()))
                    return 0;
            }
        }
        // Then the datagrams. Commands only add addresses, so this round's indices still hold.
        for (size_t i = 1; i < watched.size(); i++)
            if (watched[i].revents & POLLIN)
                answer(addresses[i - 1]);
    }
}

const char USAGE[] =
    "Commands, one a line, from FILE and then standard input:\n"
    "  listen ADDR          serve ADDR:7 (prints \"ready ADDR\")\n"
    "  set ADDR BEHAVIOUR   standing answer for requests to ADDR\n"
    "  queue ADDR BEHAVIOUR one-shot answer used before the standing one\n"
    "  clear ADDR           drop the queued answers\n"
    "  sync TOKEN           prints \"synced TOKEN\" once the commands before it are done\n"
    "  quit\n"
    "BEHAVIOUR: silence | empty | echo | oversize N | reply TEXT (C escapes)\n"
    "Events: \"request ADDR SECONDS HEX\", \"replied ADDR LENGTH\", \"synced TOKEN\", \"error "
    "TEXT\".";

} // namespace

int main(int argc, char **argv) {
    CLI::App app("test_gateway: the scripted test gateway of the LinkLamp test suites (inside "
                 "scripts/netns-run.sh only)",
                 "test_gateway");
    std::string script;
    try {
        app.footer(USAGE);
        app.add_option("--script", script, "read the commands of FILE first");
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        return app.exit(e);
    }
    return runTestScript(script.empty() ? nullptr : script.c_str());
}
