// tests/flood/flood.cpp: floods linklampd with junk from several loopback addresses while a real
// client polls it.
//
// Runs inside the private network namespace (scripts/flood.sh starts it beside linklampd). A
// legitimate client on its own address sends "connect" every 100 ms and counts the replies;
// sender threads send every kind of malformed or refused datagram from sockets bound to the
// junk addresses, in batches (sendmmsg), at a paced rate. The same sockets are the receivers:
// every byte that comes back to a socket of a denied address is counted.
//
// With STRANGER_ADDRS, further threads flood from those addresses (strangers to the service) as
// fast as they can for as long as the paced flood lasts, with valid requests ("connect", dials
// of configured names), the worst a stranger can send; every byte back to them is counted.
//
// With DIALER_ADDR, a second legitimate client dials and hangs up connection DIALER_NAME in
// turn for as long as the paced flood lasts, each time waiting until the service says it is
// idle and up (or down) again. Before each request it writes the request's number to
// SEQUENCE_FILE, which the connection's commands log, so that the script can tell a command
// run twice or never from the requests counted here.
//
// Usage: flood SERVICE_ADDR CLIENT_ADDR COUNT RATE CONTROL_ADDRS STATUS_ADDRS DENIED_ADDRS
//              [STRANGER_ADDRS STRANGER_THREADS [DIALER_ADDR DIALER_NAME SEQUENCE_FILE]]
//   comma-separated 127.x.y.z lists: junk sources that may dial, that get the status only, that
//   get nothing at all, and strangers flooding at full speed (STRANGER_THREADS 0: none)
// Prints "flood: key value" lines; exits 0 when it ran (the verdict is the script's).
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

enum {
    SENDER_THREADS = 4,
    BATCH = 64,
    POLL_INTERVAL_MS = 100,
    // How long a request's answer is waited for, and the client's last ones at the end: far
    // more than a loaded machine takes. Whether an answer is missing is judged by counts, the
    // service's and these, never by how soon it came.
    REPLY_WAIT_MS = 10000,
    DIALER_POLL_MS = 50,     // the dialer's polls while it waits for a command's outcome
    DIALER_STATE_MS = 30000, // how long it waits for that outcome
    MAX_PAYLOAD = 4096
};

struct Payload {
    std::string bytes;
    const char *kind;
    bool valid; // a valid request: never sent from an address that may dial
};

struct JunkSocket {
    int fd;
    bool denied;  // gets no reply at all
    bool control; // may dial and hang up
    char address[32];
    std::atomic<uint64_t> bytesBack;
    std::atomic<uint64_t> datagramsBack;
};

std::vector<Payload> payloads;
std::vector<JunkSocket *> junkSockets;
std::atomic<uint64_t> junkSent{0};
std::atomic<uint64_t> junkSentAllowed{0}; // from status_clients: past the service's socket filter
std::atomic<bool> clientDone{false};
std::atomic<bool> pacedDone{false};
std::atomic<uint64_t> strangerSent{0};
std::atomic<uint64_t> strangerBytesBack{0};
std::atomic<uint64_t> strangerDatagramsBack{0};
sockaddr_in service;

int64_t nowNs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

// A UDP socket bound to address (any port above 1024 the kernel picks); -1 on failure.
int boundSocket(const char *address) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in local;
    memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    if (inet_pton(AF_INET, address, &local.sin_addr) != 1 ||
        bind(fd, (sockaddr *)&local, sizeof local) != 0) {
        close(fd);
        return -1;
    }
    int size = 1 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    return fd;
}

void addPayload(const std::string &bytes, const char *kind, bool valid = false) {
    payloads.push_back(Payload{bytes, kind, valid});
}

std::string text(const char *s) {
    return std::string(s, strlen(s) + 1); // with its NUL
}

// Every kind of datagram the service must not act on. Valid requests, with names that match a
// configured connection ("ISP", "Backup Modem"), go only from addresses that may not dial.
void buildPayloads(void) {
    addPayload(std::string(), "empty");
    addPayload("connect", "no NUL");
    addPayload("dial ISP", "no NUL");
    addPayload(std::string(1401, 'x'), "over 1400 bytes");
    addPayload(std::string(1500, '\0'), "over 1400 bytes");
    addPayload("connect" + std::string(3000, 'A'), "over 1400 bytes");
    addPayload(std::string("connect\0\x01\x02", 10), "binary");
    addPayload(std::string("\x01\x02\x03\xff\0", 5), "binary");
    addPayload(std::string("dial IS\x07P\0", 10), "binary");
    addPayload(std::string("connect\0connect\0", 16), "binary");
    addPayload(text("status"), "unknown word");
    addPayload(text("CONNECT"), "unknown word");
    addPayload(text("dial"), "unknown word");
    addPayload(text("hangupISP"), "unknown word");
    addPayload(text("connect "), "unknown word");
    addPayload(text(" connect"), "unknown word");
    addPayload(text("connect"), "valid from denied", true);
    addPayload(text("dial ISP"), "valid from denied", true);
    addPayload(text("dial Backup\xa0Modem"), "valid from denied", true);
    addPayload(text("hangup ISP"), "valid from denied", true);
    const char *hostile[] = {
        "; touch /tmp/linklamp-flood-pwned",
        "$(touch /tmp/linklamp-flood-pwned)",
        "`touch /tmp/linklamp-flood-pwned`",
        "ISP; touch /tmp/linklamp-flood-pwned",
        "ISP && reboot",
        "| cat /etc/shadow",
        "../../../../bin/sh",
        "/bin/sh",
        "..",
        "ISP/../ISP",
        "%s%s%s%s%n%n%n",
        "%x%x%x%x",
        "%99999999s",
        "ISP\xa0",
        "\xa0ISP",
        "isp",
        "Backup Modem",
        "Backup\xa0Modem\xa0",
        "<ISP>",
        "ISP>",
        "'ISP'",
        "\"ISP\"",
        "ISP\\",
        "*",
        "?SP",
        "-rf",
        "--help",
        "",
    };
    for (const char *name : hostile) {
        addPayload(text((std::string("dial ") + name).c_str()), "hostile name");
        addPayload(text((std::string("hangup ") + name).c_str()), "hostile name");
    }
    addPayload(text(("dial " + std::string(300, 'A')).c_str()), "hostile name");
    addPayload(text(("dial " + std::string(1390, '%')).c_str()), "hostile name");
    // Random bytes: a fixed seed, so that a failing run can be repeated.
    unsigned seed = 12345;
    for (int k = 0; k < 64; k++) {
        seed = seed * 1103515245u + 12345u;
        size_t length = 1 + (seed >> 8) % 1600;
        std::string bytes(length, '\0');
        for (size_t i = 0; i < length; i++) {
            seed = seed * 1103515245u + 12345u;
            bytes[i] = (char)(seed >> 16);
        }
        addPayload(bytes, "random bytes");
    }
}

// Reads what came back to a junk socket, without waiting.
void drain(JunkSocket *s) {
    char buffer[MAX_PAYLOAD];
    for (;;) {
        ssize_t n = recv(s->fd, buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0)
            return;
        s->bytesBack += (uint64_t)n;
        s->datagramsBack++;
    }
}

// One sender thread: sends its share of count datagrams at its share of the rate.
void sender(int index, uint64_t count, double rate) {
    std::vector<mmsghdr> messages(BATCH);
    std::vector<iovec> parts(BATCH);
    uint64_t sent = 0;
    size_t next = (size_t)index * 7;
    int64_t start = nowNs();
    while (sent < count) {
        // One socket per batch, turn by turn; the payloads rotate over every socket.
        JunkSocket *s = junkSockets[(sent / BATCH + (uint64_t)index) % junkSockets.size()];
        int n = 0;
        while (n < BATCH && sent + (uint64_t)n < count) {
            const Payload &p = payloads[next++ % payloads.size()];
            if (p.valid && s->control)
                continue;
            parts[n].iov_base = const_cast<char *>(p.bytes.data());
            parts[n].iov_len = p.bytes.size();
            memset(&messages[n], 0, sizeof messages[n]);
            messages[n].msg_hdr.msg_name = &service;
            messages[n].msg_hdr.msg_namelen = sizeof service;
            messages[n].msg_hdr.msg_iov = &parts[n];
            messages[n].msg_hdr.msg_iovlen = 1;
            n++;
        }
        int done = sendmmsg(s->fd, messages.data(), (unsigned)n, 0);
        if (done < 0) {
            if (errno == EAGAIN || errno == ENOBUFS || errno == ECONNREFUSED)
                continue;
            perror("flood: sendmmsg");
            exit(2);
        }
        sent += (uint64_t)done;
        junkSent += (uint64_t)done;
        if (!s->denied)
            junkSentAllowed += (uint64_t)done;
        drain(s);
        // Pacing: never ahead of the thread's share of the rate.
        int64_t due = start + (int64_t)((double)sent / rate * 1e9);
        int64_t wait = due - nowNs();
        if (wait > 0) {
            struct timespec t = {(time_t)(wait / 1000000000), (long)(wait % 1000000000)};
            nanosleep(&t, NULL);
        }
    }
}

// One stranger thread: batches of valid requests from its own sockets, as fast as sendmmsg
// takes them, until the paced flood is over.
void stranger(std::vector<std::string> addresses, int index) {
    const char *address = addresses[(size_t)index % addresses.size()].c_str();
    int fd = boundSocket(address);
    if (fd < 0) {
        fprintf(stderr, "flood: cannot bind %s: %s\n", address, strerror(errno));
        exit(2);
    }
    static const std::string requests[] = {text("connect"), text("dial ISP"),
                                           text("dial Backup\xa0Modem"), text("hangup ISP")};
    std::vector<mmsghdr> messages(BATCH);
    std::vector<iovec> parts(BATCH);
    for (int n = 0; n < BATCH; n++) {
        const std::string &r = requests[(size_t)n % 4];
        parts[n].iov_base = const_cast<char *>(r.data());
        parts[n].iov_len = r.size();
        memset(&messages[n], 0, sizeof messages[n]);
        messages[n].msg_hdr.msg_name = &service;
        messages[n].msg_hdr.msg_namelen = sizeof service;
        messages[n].msg_hdr.msg_iov = &parts[n];
        messages[n].msg_hdr.msg_iovlen = 1;
    }
    uint64_t sent = 0, back = 0, backDatagrams = 0;
    char buffer[MAX_PAYLOAD];
    while (!pacedDone) {
        int done = sendmmsg(fd, messages.data(), BATCH, 0);
        if (done > 0) {
            sent += (uint64_t)done;
        } else if (done < 0 && errno != EAGAIN && errno != ENOBUFS && errno != ECONNREFUSED) {
            perror("flood: stranger sendmmsg");
            exit(2);
        }
        for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC)) >= 0;) {
            back += (uint64_t)n;
            backDatagrams++;
        }
    }
    usleep(300000);
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC)) >= 0;) {
        back += (uint64_t)n;
        backDatagrams++;
    }
    strangerSent += sent;
    strangerBytesBack += back;
    strangerDatagramsBack += backDatagrams;
    close(fd);
}

struct ClientFigures {
    uint64_t sent;
    uint64_t replies;
    uint64_t badReplies;
    int64_t maxLatencyUs;
};

// The legitimate client: "connect" every 100 ms from its own address until the flood is over,
// then until every request has had its answer (up to REPLY_WAIT_MS more). A reply counts when
// it is a status reply; its wait is a figure only.
ClientFigures client(const char *address) {
    ClientFigures f = {0, 0, 0, 0};
    int fd = boundSocket(address);
    if (fd < 0 || connect(fd, (sockaddr *)&service, sizeof service) != 0) {
        perror("flood: client socket");
        exit(2);
    }
    const std::string request = text("connect");
    int64_t next = nowNs();
    int64_t lastSent = 0;
    int64_t endAt = 0;
    for (;;) {
        int64_t now = nowNs();
        if (clientDone && endAt == 0)
            endAt = now + (int64_t)REPLY_WAIT_MS * 1000000;
        if (endAt != 0 && (now >= endAt || f.replies + f.badReplies >= f.sent))
            break;
        if (endAt == 0 && now >= next) {
            if (send(fd, request.data(), request.size(), 0) == (ssize_t)request.size()) {
                f.sent++;
                lastSent = now;
            }
            next += (int64_t)POLL_INTERVAL_MS * 1000000;
        }
        int64_t until = endAt != 0 ? endAt : next;
        int waitMs = (int)((until - nowNs()) / 1000000);
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, waitMs > 0 ? waitMs : 0) > 0) {
            char buffer[MAX_PAYLOAD];
            ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0 && (buffer[0] == '0' || buffer[0] == '1' || buffer[0] == '2')) {
                f.replies++;
                int64_t latency = (nowNs() - lastSent) / 1000;
                if (latency > f.maxLatencyUs)
                    f.maxLatencyUs = latency;
            } else if (n >= 0) {
                f.badReplies++;
            }
        }
    }
    close(fd);
    return f;
}

struct DialerFigures {
    uint64_t sent;     // datagrams: dials, hang-ups and polls
    uint64_t replies;  // answers to them within REPLY_WAIT_MS
    uint64_t lost;     // requests with no answer within REPLY_WAIT_MS
    uint64_t late;     // answers that came after that
    int64_t maxWaitUs; // the longest wait for an answer (a figure only)
    uint64_t requests; // dials and hang-ups sent (the last number in the sequence file)
    uint64_t dials;    // dials answered busy: their command started
    uint64_t hangups;  // hang-ups answered busy
    uint64_t refused;  // dials and hang-ups answered, but not busy: nothing started
    uint64_t stuck;    // the wanted state not seen within DIALER_STATE_MS
};

// Sends request on the connected socket fd and waits up to REPLY_WAIT_MS for the answer, which
// goes into reply (size bytes, NUL-terminated). An answer left over from an earlier request is
// counted late first. Returns the answer's length, or -1 when none came.
ssize_t ask(int fd, const std::string &request, char *reply, size_t size, DialerFigures *f) {
    while (recv(fd, reply, size - 1, MSG_DONTWAIT) >= 0)
        f->late++;
    if (send(fd, request.data(), request.size(), 0) != (ssize_t)request.size())
        return -1;
    f->sent++;
    int64_t until = nowNs() + (int64_t)REPLY_WAIT_MS * 1000000;
    for (;;) {
        int waitMs = (int)((until - nowNs()) / 1000000);
        if (waitMs <= 0)
            break;
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, waitMs) <= 0)
            continue;
        ssize_t n = recv(fd, reply, size - 1, MSG_DONTWAIT);
        if (n > 0) {
            reply[n] = '\0';
            f->replies++;
            int64_t waited = (nowNs() - (until - (int64_t)REPLY_WAIT_MS * 1000000)) / 1000;
            if (waited > f->maxWaitUs)
                f->maxWaitUs = waited;
            return n;
        }
    }
    f->lost++;
    return -1;
}

// Writes the number of the next request to path, where the connection's commands read it.
void writeSequence(const char *path, uint64_t number) {
    FILE *out = fopen(path, "w");
    if (out == NULL) {
        perror("flood: sequence file");
        exit(2);
    }
    fprintf(out, "%llu\n", (unsigned long long)number);
    fclose(out);
}

// The dialer: dials connection name, waits until the service lists it up and idle, hangs it
// up, waits until it is listed down and idle, and so on until the paced flood is over.
DialerFigures dialer(const char *address, const char *name, const char *sequencePath) {
    DialerFigures f;
    memset(&f, 0, sizeof f);
    int fd = boundSocket(address);
    if (fd < 0 || connect(fd, (sockaddr *)&service, sizeof service) != 0) {
        perror("flood: dialer socket");
        exit(2);
    }
    const std::string status = text("connect");
    std::string upEntry = "<" + std::string(name) + ">\n";
    bool up = false;
    char reply[MAX_PAYLOAD];
    while (!pacedDone) {
        std::string request = text(((up ? "hangup " : "dial ") + std::string(name)).c_str());
        writeSequence(sequencePath, ++f.requests);
        if (ask(fd, request, reply, sizeof reply, &f) > 0) {
            if (reply[0] == '2')
                (up ? f.hangups : f.dials)++;
            else
                f.refused++;
        }
        // The outcome: idle (not '2') with the connection listed as wanted. When that does not
        // come in time, the connection is taken as last listed.
        bool wanted = !up;
        int64_t giveUp = nowNs() + (int64_t)DIALER_STATE_MS * 1000000;
        for (;;) {
            usleep(DIALER_POLL_MS * 1000);
            bool answered = ask(fd, status, reply, sizeof reply, &f) > 0;
            if (answered)
                up = strstr(reply, upEntry.c_str()) != NULL;
            if (answered && reply[0] != '2' && up == wanted)
                break;
            if (nowNs() >= giveUp) {
                f.stuck++;
                break;
            }
        }
    }
    close(fd);
    return f;
}

std::vector<std::string> splitList(const char *list) {
    std::vector<std::string> out;
    std::string current;
    for (const char *p = list;; p++) {
        if (*p == ',' || *p == '\0') {
            if (!current.empty())
                out.push_back(current);
            current.clear();
            if (*p == '\0')
                break;
        } else {
            current += *p;
        }
    }
    return out;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 8 && argc != 10 && argc != 13) {
        fprintf(stderr, "usage: flood SERVICE CLIENT COUNT RATE CONTROL STATUS DENIED "
                        "[STRANGERS THREADS [DIALER NAME SEQUENCE_FILE]]\n");
        return 2;
    }
    memset(&service, 0, sizeof service);
    service.sin_family = AF_INET;
    service.sin_port = htons(7);
    if (inet_pton(AF_INET, argv[1], &service.sin_addr) != 1) {
        fprintf(stderr, "flood: bad service address\n");
        return 2;
    }
    uint64_t count = strtoull(argv[3], NULL, 10);
    double rate = strtod(argv[4], NULL);
    buildPayloads();
    for (int list = 0; list < 3; list++) {
        for (const std::string &a : splitList(argv[5 + list])) {
            for (int copy = 0; copy < 2; copy++) {
                JunkSocket *s = new JunkSocket();
                s->fd = boundSocket(a.c_str());
                if (s->fd < 0) {
                    fprintf(stderr, "flood: cannot bind %s: %s\n", a.c_str(), strerror(errno));
                    return 2;
                }
                s->control = list == 0;
                s->denied = list == 2;
                snprintf(s->address, sizeof s->address, "%s", a.c_str());
                junkSockets.push_back(s);
            }
        }
    }

    ClientFigures figures = {0, 0, 0, 0};
    std::thread legit([&] { figures = client(argv[2]); });
    DialerFigures dialed;
    memset(&dialed, 0, sizeof dialed);
    std::thread dialing;
    if (argc == 13)
        dialing = std::thread([&] { dialed = dialer(argv[10], argv[11], argv[12]); });
    // Let the client's first replies in before the flood starts.
    usleep(300000);
    int64_t start = nowNs();
    std::vector<std::thread> strangers;
    if (argc >= 10)
        for (int i = 0; i < atoi(argv[9]); i++)
            strangers.emplace_back(stranger, splitList(argv[8]), i);
    std::vector<std::thread> senders;
    for (int i = 0; i < SENDER_THREADS; i++) {
        uint64_t share = count / SENDER_THREADS + (i < (int)(count % SENDER_THREADS) ? 1 : 0);
        senders.emplace_back(sender, i, share, rate / SENDER_THREADS);
    }
    for (std::thread &t : senders)
        t.join();
    double seconds = (double)(nowNs() - start) / 1e9;
    pacedDone = true;
    for (std::thread &t : strangers)
        t.join();
    if (dialing.joinable())
        dialing.join();
    usleep(300000);
    clientDone = true;
    legit.join();
    // The last replies to the junk sockets.
    usleep(200000);
    uint64_t deniedBytes = 0, deniedDatagrams = 0, allowedDatagrams = 0;
    for (JunkSocket *s : junkSockets) {
        drain(s);
        if (s->denied) {
            deniedBytes += s->bytesBack;
            deniedDatagrams += s->datagramsBack;
        } else {
            allowedDatagrams += s->datagramsBack;
        }
    }
    printf("flood: junk_sent %llu\n", (unsigned long long)junkSent.load());
    printf("flood: junk_sent_allowed %llu\n", (unsigned long long)junkSentAllowed.load());
    printf("flood: seconds %.2f\n", seconds);
    printf("flood: rate %.0f\n", (double)junkSent.load() / seconds);
    printf("flood: payload_kinds %zu\n", payloads.size());
    printf("flood: stranger_sent %llu\n", (unsigned long long)strangerSent.load());
    printf("flood: stranger_rate %.0f\n", (double)strangerSent.load() / seconds);
    printf("flood: stranger_bytes %llu\n", (unsigned long long)strangerBytesBack.load());
    printf("flood: stranger_datagrams %llu\n", (unsigned long long)strangerDatagramsBack.load());
    printf("flood: client_sent %llu\n", (unsigned long long)figures.sent);
    printf("flood: client_replies %llu\n", (unsigned long long)figures.replies);
    printf("flood: client_bad_replies %llu\n", (unsigned long long)figures.badReplies);
    printf("flood: client_max_latency_ms %.1f\n", (double)figures.maxLatencyUs / 1000.0);
    printf("flood: denied_bytes %llu\n", (unsigned long long)deniedBytes);
    printf("flood: denied_datagrams %llu\n", (unsigned long long)deniedDatagrams);
    printf("flood: allowed_junk_replies %llu\n", (unsigned long long)allowedDatagrams);
    if (argc == 13) {
        printf("flood: dialer_sent %llu\n", (unsigned long long)dialed.sent);
        printf("flood: dialer_replies %llu\n", (unsigned long long)dialed.replies);
        printf("flood: dialer_lost %llu\n", (unsigned long long)dialed.lost);
        printf("flood: dialer_late %llu\n", (unsigned long long)dialed.late);
        printf("flood: dialer_requests %llu\n", (unsigned long long)dialed.requests);
        printf("flood: dialer_dials %llu\n", (unsigned long long)dialed.dials);
        printf("flood: dialer_hangups %llu\n", (unsigned long long)dialed.hangups);
        printf("flood: dialer_refused %llu\n", (unsigned long long)dialed.refused);
        printf("flood: dialer_stuck %llu\n", (unsigned long long)dialed.stuck);
        printf("flood: dialer_max_wait_ms %.1f\n", (double)dialed.maxWaitUs / 1000.0);
    }
    return 0;
}
