// tests/linklampd/network_test.cpp: the linklampd process against what an attacker on the network
// can try over real UDP on loopback: taking over its port, drawing more bytes than it sends, and
// flooding its socket (the kernel filter in front of it).
// Runs inside scripts/netns-run.sh only.
#include "tests/linklampd/daemon_harness.h"

#include "linklampd/config_file.h"
#include "linklampd/source_filter.h"
#include "linklampd/udp_endpoint.h"

namespace {

// The fixture of the daemon tests under a name of this program's own.
class NetworkTest : public DaemonTest {};

// A socket bound to address:7 the way another program could bind it; -1 when the bind fails.
int bindPort7(const char *address, bool reuseAddress, bool reusePort) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    if (reuseAddress)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (reusePort)
        setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    struct sockaddr_in local;
    memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_port = htons(7);
    inet_pton(AF_INET, address, &local.sin_addr);
    if (bind(fd, (struct sockaddr *)&local, sizeof local) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string minimalConfig(TempDir *dir) {
    return dir->file("linklampd.toml", "[[connection]]\n"
                                       "name = \"ISP\"\n"
                                       "interface = \"lo\"\n"
                                       "dial = [\"/bin/true\"]\n"
                                       "hangup = [\"/bin/true\"]\n");
}

struct Holder {
    const char *address;
    bool reuseAddress;
    bool reusePort;
};

const Holder HOLDERS[] = {
    {"127.0.0.1", true, false}, {"127.0.0.1", false, false}, {"0.0.0.0", true, false},
    {"127.0.0.1", true, true},  {"0.0.0.0", false, false},
};

TEST_F(NetworkTest, TheServiceRefusesToStartWhenItsPortIsTakenEvenWithSharing) {
    TempDir dir;
    std::string config = minimalConfig(&dir);
    for (const Holder &h : HOLDERS) {
        SCOPED_TRACE(std::string(h.address) + (h.reuseAddress ? " SO_REUSEADDR" : "") +
                     (h.reusePort ? " SO_REUSEPORT" : ""));
        int other = bindPort7(h.address, h.reuseAddress, h.reusePort);
        ASSERT_GE(other, 0) << strerror(errno);
        Daemon d;
        EXPECT_FALSE(d.start({"--config", config, "--allow-root"})) << d.log;
        EXPECT_EQ(d.wait(3000), 1) << d.log;
        EXPECT_NE(d.log.find("cannot serve 127.0.0.1:7: Address already in use"), std::string::npos)
            << d.log;
        close(other);
    }
}

TEST_F(NetworkTest, NoOtherProgramCanBindThePortOfTheRunningService) {
    TempDir dir;
    ASSERT_TRUE(daemon.start({"--config", minimalConfig(&dir), "--allow-root"})) << daemon.log;
    for (const Holder &h : HOLDERS) {
        SCOPED_TRACE(std::string(h.address) + (h.reuseAddress ? " SO_REUSEADDR" : "") +
                     (h.reusePort ? " SO_REUSEPORT" : ""));
        int other = bindPort7(h.address, h.reuseAddress, h.reusePort);
        EXPECT_LT(other, 0);
        if (other >= 0)
            close(other);
    }
    EXPECT_EQ(status(), "1<ISP>\n");
}

TEST_F(NetworkTest, SimulatedConnectionsStillShareThePortWithAWakeOnLanReceiver) {
    int receiver = bindPort7("127.0.0.1", true, false);
    ASSERT_GE(receiver, 0);
    ASSERT_TRUE(daemon.start({"--simulate"})) << daemon.log;
    EXPECT_EQ(status()[0], '0');
    close(receiver);
}

// ---- replies against the bytes a client sends ----

// Eight connections of 170-byte names: a 1369-byte reply to an 8-byte request.
std::vector<std::string> longListArgs(void) {
    std::vector<std::string> args = {"--simulate", "--log-lines", "0"};
    for (int i = 0; i < 8; i++) {
        args.push_back("--connection");
        args.push_back(std::string(170, (char)('a' + i)));
    }
    return args;
}
const size_t LONG_REPLY = 1 + 8 * 171;

// Reads replies on fd until none came for quietMs; counts them and their bytes, and how many
// were not exactly want (a cut or other list).
void collect(int fd, const std::string &want, int quietMs, size_t *replies, size_t *bytes,
             size_t *wrong) {
    char buffer[2048];
    struct pollfd p = {fd, POLLIN, 0};
    while (poll(&p, 1, quietMs) > 0) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0)
            break;
        (*replies)++;
        *bytes += (size_t)n;
        if (std::string(buffer, (size_t)n) != want)
            (*wrong)++;
    }
}

// The requests whose answers the byte rules are tried with: the status reply, and the details
// (a page of 4 of the 170-byte names, about 800 bytes).
const char *const FLOOD_REQUESTS[] = {"connect", "details 1"};

// The answer to request that source gets, asked once.
std::string answerTo(const char *request, const char *source) {
    std::string reply;
    if (!ask(request + Z, &reply, source))
        return "(no reply)";
    return reply;
}

TEST_F(NetworkTest, PastItsBurstASourceDrawsAtMostTenTimesTheBytesItSends) {
    std::vector<std::string> args = longListArgs();
    for (const char *a : {"--burst", "5", "--rate", "0.01"})
        args.push_back(a);
    for (const char *word : FLOOD_REQUESTS) {
        SCOPED_TRACE(word);
        Daemon d;
        ASSERT_TRUE(d.start(args)) << d.log;
        std::string list = answerTo(word, "127.0.0.9");
        if (strcmp(word, "connect") == 0)
            ASSERT_EQ(list.size(), LONG_REPLY);
        else
            ASSERT_GT(list.size(), 500u) << list;

        Client c("127.0.0.1", "127.0.0.1");
        int socketQueue = 4 << 20;
        setsockopt(c.fd, SOL_SOCKET, SO_RCVBUF, &socketQueue, sizeof socketQueue);
        const std::string request = word + Z;
        const int burst = 5, count = 400;
        size_t replies = 0, bytes = 0, wrong = 0;
        for (int i = 0; i < count; i++) {
            c.send(request);
            if (i % 50 == 49)
                collect(c.fd, list, 0, &replies, &bytes, &wrong);
        }
        collect(c.fd, list, 500, &replies, &bytes, &wrong);
        size_t sentPastBurst = (count - burst) * request.size();
        EXPECT_GE(replies, (size_t)burst + 1); // the burst, and some past it
        EXPECT_LE(bytes - burst * list.size(), 10 * sentPastBurst + list.size())
            << replies << " replies to " << count << " requests of " << request.size() << " bytes";
        EXPECT_EQ(wrong, 0u); // each reply the whole answer
        kill(d.pid, SIGUSR1);
        EXPECT_TRUE(d.waitForLog("over its reply share", 5000)) << d.log;
    }
}

TEST_F(NetworkTest, AllSourcesTogetherDrawAtMostTheReplyBudget) {
    std::vector<std::string> args = longListArgs();
    const double budget = 20000; // bytes a second, of which a second's worth at once
    args.push_back("--reply-budget");
    args.push_back("20000");
    for (const char *word : FLOOD_REQUESTS) {
        SCOPED_TRACE(word);
        Daemon d;
        ASSERT_TRUE(d.start(args)) << d.log;
        // Many sources, each well within its own bucket.
        const int sources = 100, each = 3;
        std::vector<Client *> clients;
        for (int i = 0; i < sources; i++) {
            char address[32];
            snprintf(address, sizeof address, "127.0.1.%d", i + 1);
            clients.push_back(new Client(address, "127.0.0.1"));
        }
        std::string list = answerTo(word, "127.0.0.9");
        if (strcmp(word, "connect") == 0)
            ASSERT_EQ(list.size(), LONG_REPLY);
        else
            ASSERT_GT(list.size(), 500u) << list;
        int64_t start = nowMs();
        size_t replies = 0, bytes = 0, wrong = 0;
        for (int k = 0; k < each; k++)
            for (Client *c : clients)
                c->send(word + Z);
        usleep(300 * 1000); // the window whose replies are counted
        for (Client *c : clients)
            collect(c->fd, list, 0, &replies, &bytes, &wrong);
        // A service slowed down (a sanitizer build, a loaded machine) may not have answered yet.
        for (int64_t end = nowMs() + 10000; replies == 0 && nowMs() < end;) {
            usleep(20 * 1000);
            for (Client *c : clients)
                collect(c->fd, list, 0, &replies, &bytes, &wrong);
        }
        for (Client *c : clients)
            delete c;
        double seconds = (double)(nowMs() - start) / 1000.0;
        EXPECT_GT(replies, 0u);
        EXPECT_LE((double)bytes, budget * (1.0 + seconds) + (double)list.size())
            << replies << " replies of " << sources * each << " in " << seconds << " s";
        EXPECT_EQ(wrong, 0u);
        kill(d.pid, SIGUSR1);
        EXPECT_TRUE(d.waitForLog("over the reply budget", 5000)) << d.log;
    }
}

} // namespace

// ---- the kernel filter of the port-7 sockets ----

// A socket bound to source:port that sends one datagram to target; closed at once.
void sendFrom(const char *source, uint16_t port, const struct sockaddr_in &target) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in local;
    memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    inet_pton(AF_INET, source, &local.sin_addr);
    ASSERT_EQ(bind(fd, (struct sockaddr *)&local, sizeof local), 0) << source << strerror(errno);
    const std::string query = "connect" + Z;
    EXPECT_EQ(
        sendto(fd, query.data(), query.size(), 0, (const struct sockaddr *)&target, sizeof target),
        (ssize_t)query.size());
    close(fd);
}

// True when a datagram waits on fd (taken off the queue).
bool arrived(int fd) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0)
        return false;
    char buffer[64];
    return recv(fd, buffer, sizeof buffer, 0) >= 0;
}

void useNetworks(ServiceConfig *config, const std::vector<const char *> &networks) {
    config->statusClients.count = 0;
    for (const char *text : networks) {
        Network n;
        ASSERT_EQ(parseNetwork(text, &n), 0) << text;
        ASSERT_EQ(networkListAdd(&config->statusClients, &n), 0);
    }
}

TEST_F(NetworkTest, TheKernelFilterKeepsOnlyStatusClientsFromClientPortsAndCanBeReplaced) {
    struct in_addr loopback;
    inet_pton(AF_INET, "127.0.0.1", &loopback);
    int fd = udpEndpointOpen(&loopback, 0, PORT_EXCLUSIVE);
    ASSERT_GE(fd, 0);
    struct sockaddr_in target;
    socklen_t size = sizeof target;
    ASSERT_EQ(getsockname(fd, (struct sockaddr *)&target, &size), 0);
    static ServiceConfig config;
    serviceConfigDefault(&config);
    struct Case {
        const char *source;
        uint16_t port;
        bool kept;
    };
    struct Round {
        std::vector<const char *> networks;
        std::vector<Case> cases;
    };
    std::vector<const char *> many;
    static char texts[MAX_NETWORKS][24];
    for (int i = 0; i < MAX_NETWORKS; i++) {
        snprintf(texts[i], sizeof texts[i], "127.1.%d.0/24", i);
        many.push_back(texts[i]);
    }
    const Round rounds[] = {
        {{"127.0.0.10", "127.0.0.20/31"},
         {{"127.0.0.10", 0, true},
          {"127.0.0.11", 0, false},
          {"127.0.0.20", 0, true},
          {"127.0.0.21", 40000, true},
          {"127.0.0.22", 0, false},
          {"127.0.0.1", 0, false},
          {"127.0.0.10", 1000, false},
          {"127.0.0.10", 1023, false},
          {"127.0.0.10", 1024, true}}},
        // A new list replaces the old one at once.
        {{"127.0.0.11"}, {{"127.0.0.10", 0, false}, {"127.0.0.11", 0, true}}},
        {{"0.0.0.0/0"}, {{"127.0.0.99", 0, true}, {"127.0.0.99", 7, false}}},
        {{}, {{"127.0.0.1", 0, false}}},
    };
    for (const Round &r : rounds) {
        useNetworks(&config, r.networks);
        ASSERT_EQ(installSourceFilter(fd, &config), 0) << strerror(errno);
        for (const Case &c : r.cases) {
            sendFrom(c.source, c.port, target);
            EXPECT_EQ(arrived(fd), c.kept) << c.source << ":" << c.port;
        }
    }
    // The most networks a list holds: the first and the last still match, others do not.
    config.statusClients.count = 0;
    for (const char *text : many) {
        Network n;
        ASSERT_EQ(parseNetwork(text, &n), 0);
        ASSERT_EQ(networkListAdd(&config.statusClients, &n), 0);
    }
    ASSERT_EQ(installSourceFilter(fd, &config), 0) << strerror(errno);
    for (const Case &c : std::vector<Case>{{"127.1.0.5", 0, true},
                                           {"127.1.63.200", 0, true},
                                           {"127.1.64.1", 0, false},
                                           {"127.0.0.1", 0, false}}) {
        sendFrom(c.source, c.port, target);
        EXPECT_EQ(arrived(fd), c.kept) << c.source;
    }
    close(fd);
}
