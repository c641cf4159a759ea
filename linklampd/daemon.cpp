// linklampd/daemon.cpp: the loop that receives requests, decides on them, starts dials and
// hang-ups, answers from the address each request went to, and looks after the timers and
// signals.
#include "linklampd/daemon.h"

#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "linklampd/daemon_log.h"
#include "linklampd/refusal_log.h"
#include "linklampd/service.h"
#include "linklampd/simulation.h"
#include "linklampd/source_route.h"
#include "linklampd/startup.h"
#include "linklampd/udp_endpoint.h"
#include "linklampd/wake_sender.h"
#include "net/sockio.h"

GatewayState gateway;

namespace {

enum {
    DATAGRAMS_PER_WAKE = 64, // per socket before the loop looks after its other work
    LOOP_TICK_MS = 100       // the loop wakes at least this often
};

volatile sig_atomic_t stopSignal = 0;
volatile sig_atomic_t countersSignal = 0;
volatile sig_atomic_t reloadSignal = 0;

// Signal handlers: they only set flags that the main loop reads.
void onStop(int signal) {
    stopSignal = signal;
}
void onCounters(int) {
    countersSignal = 1;
}
void onReload(int) {
    reloadSignal = 1;
}

} // namespace

// Stop on SIGTERM and SIGINT, log the counters on SIGUSR1, reload on SIGHUP, ignore SIGPIPE.
// Main thread.
void installSignals(void) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    action.sa_handler = onStop;
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGINT, &action, NULL);
    action.sa_handler = onCounters;
    sigaction(SIGUSR1, &action, NULL);
    action.sa_handler = onReload;
    sigaction(SIGHUP, &action, NULL);
    action.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &action, NULL);
}

namespace {

// The configured (or simulated) name of connection i, spaces as spaces.
const char *connectionName(int i) {
    return gateway.backend == BACKEND_SIMULATED ? gateway.sim.connections[i].name
                                                : gateway.config.connections[i].name.c_str();
}

} // namespace

// The connection's name quoted for a log line.
const char *quotedName(int i, char *out, size_t size) {
    const char *name = connectionName(i);
    return quoteBytes(name, strlen(name), out, size);
}

namespace {

// Logs the request and refusal counters on one line that starts with when, and what the kernel
// dropped before the service saw it (strangers and low ports by the filter, and full queues).
void logCounters(const char *when) {
    char refused[512];
    unsigned long long kernelDrops = 0;
    for (int fd : gateway.sockets)
        kernelDrops += udpEndpointDrops(fd);
    logLine("%s: received %llu, answered %llu (%llu past the rate limit), dials %llu, hang-ups "
            "%llu; refused: %s; dropped by the kernel: %llu",
            when, (unsigned long long)gateway.counters.received,
            (unsigned long long)gateway.counters.answered,
            (unsigned long long)gateway.counters.overLimitAnswered,
            (unsigned long long)gateway.counters.dials,
            (unsigned long long)gateway.counters.hangups,
            formatRefusalCounts(&gateway.refusals.total, refused, sizeof refused), kernelDrops);
}

// Moves the simulated or configured connections on to nowMs, logging what ended.
void advance(int64_t nowMs) {
    if (gateway.backend == BACKEND_SIMULATED) {
        SimEvent events[MAX_CONNECTIONS];
        int n = simAdvance(&gateway.sim, nowMs, events, MAX_CONNECTIONS);
        for (int k = 0; k < n; k++) {
            char name[LOG_QUOTED_SIZE];
            const SimConnection &c = gateway.sim.connections[events[k].connection];
            logLine("%s of %s (requested by %s) %s (simulated)",
                    events[k].operation == SIM_DIALING ? "dial" : "hang-up",
                    quotedName(events[k].connection, name, sizeof name), c.requester,
                    !events[k].succeeded ? "failed"
                    : c.up               ? "succeeded; it is up"
                                         : "succeeded; it is down");
        }
    } else {
        configuredAdvance(&gateway.configured, gateway.config.connections, nowMs);
    }
}

// Copies the connections' run-time state into the views that decisions and replies read.
void fillViews(void) {
    if (gateway.backend == BACKEND_SIMULATED) {
        simFillViews(&gateway.sim, gateway.state.connections);
        return;
    }
    configuredFillViews(&gateway.configured, gateway.state.connections);
}

} // namespace

void refreshViews(int64_t nowMs) {
    advance(nowMs);
    fillViews();
}

namespace {

// Carries out a decided dial or hang-up of connection i, simulated or by its command.
void startAction(int i, ActionKind action, const char *requester, int64_t nowMs) {
    if (action == ACTION_DIAL)
        gateway.counters.dials++;
    else
        gateway.counters.hangups++;
    if (gateway.backend == BACKEND_CONFIGURED) {
        configuredStart(&gateway.configured, gateway.config.connections, i, action, requester,
                        nowMs);
        return;
    }
    char name[LOG_QUOTED_SIZE];
    logLine("%s of %s requested by %s: started (simulated)",
            action == ACTION_DIAL ? "dial" : "hang-up", quotedName(i, name, sizeof name),
            requester);
    simStart(&gateway.sim, i, action == ACTION_DIAL ? SIM_DIALING : SIM_HANGING_UP, requester,
             nowMs);
}

// Counts a refusal and, within the window's budget, logs it on a line of its own.
void logRefusal(const Decision &d, const unsigned char *data, size_t length, const char *from,
                int64_t nowMs) {
    if (!refusalCount(&gateway.refusals, d.refusal, d.malformed, from, nowMs))
        return;
    char bytes[LOG_QUOTED_SIZE];
    const char *what = d.request.kind == REQUEST_DIAL ? "dial" : "hang-up";
    switch (d.refusal) {
    case REFUSAL_NOT_ALLOWED:
        logLine("no reply to %s: not in status_clients", from);
        break;
    case REFUSAL_SOURCE_PORT:
        logLine("no reply to %s: source port below %d", from, LOWEST_CLIENT_PORT);
        break;
    case REFUSAL_RATE_LIMITED:
        logLine("no reply to %s: over its rate limit", from);
        break;
    case REFUSAL_MALFORMED:
        logLine("dropped a malformed datagram (%s, %zu bytes) from %s: %s",
                malformedName(d.malformed), length, from,
                quoteBytes(data, length < 64 ? length : 64, bytes, sizeof bytes));
        break;
    case REFUSAL_CONTROL_DENIED:
        logLine("%s of %s from %s refused: not in control_clients; answered with the status", what,
                quoteBytes(d.request.name, d.request.nameLength, bytes, sizeof bytes), from);
        break;
    case REFUSAL_UNKNOWN_NAME:
        logLine("%s of %s from %s refused: no such connection; answered with the status", what,
                quoteBytes(d.request.name, d.request.nameLength, bytes, sizeof bytes), from);
        break;
    case REFUSAL_BROADCAST:
        logLine("no reply to %s: sent to a broadcast or multicast address", from);
        break;
    case REFUSAL_REPLY_SHARE:
        logLine("no reply to %s: past its rate limit it has not sent enough to draw the whole "
                "reply",
                from);
        break;
    case REFUSAL_REPLY_BUDGET:
        logLine("no reply to %s: the reply budget of all clients is spent", from);
        break;
    case REFUSAL_WRONG_LINK:
        logLine("no reply to %s: arrived on another interface than the one it is reached "
                "through (a forged source); nothing done",
                from);
        break;
    case REFUSAL_NONE:
    case REFUSAL_NOTHING_TO_DO:
    case REFUSAL_WAKE_DENIED: // logged by the wake part
    case REFUSAL_WAKE_LIMITED:
    case REFUSAL_KIND_COUNT:
        break;
    }
}

// The replies of the batch being handled. They share one text, built once, until an action
// changes the state; the replies queued before it are sent first, with the text they were
// decided on.
struct Outbox {
    int fd;
    UdpReply replies[DATAGRAMS_PER_WAKE];
    bool overLimit[DATAGRAMS_PER_WAKE];
    int count;
    char text[RECEIVE_LIMIT];
    size_t length;
    bool textValid;
};
Outbox outbox;

// Sends the queued replies and counts those that went out.
void flushOutbox(void) {
    if (outbox.count == 0)
        return;
    udpEndpointSendBatch(outbox.fd, outbox.replies, outbox.count);
    for (int i = 0; i < outbox.count; i++) {
        if (!outbox.replies[i].sent)
            continue;
        gateway.counters.answered++;
        if (outbox.overLimit[i])
            gateway.counters.overLimitAnswered++;
    }
    outbox.count = 0;
}

// Queues the status reply to source, leaving from destination.
void queueReply(const struct sockaddr_in *source, const struct in_addr *destination,
                bool overLimit) {
    if (!outbox.textValid) {
        int leftOff = 0;
        outbox.length = buildReply(gateway.state.connections, gateway.state.connectionCount,
                                   outbox.text, sizeof outbox.text, &leftOff);
        outbox.textValid = true;
        if (leftOff != gateway.lastLeftOff) {
            if (leftOff > 0)
                logLine("the connection list does not fit in one reply: %d entries left off at "
                        "the end",
                        leftOff);
            gateway.lastLeftOff = leftOff;
        }
    }
    UdpReply &r = outbox.replies[outbox.count];
    r.data = outbox.text;
    r.length = outbox.length;
    r.target = *source;
    r.from = *destination;
    r.sent = false;
    outbox.overLimit[outbox.count] = overLimit;
    if (++outbox.count == DATAGRAMS_PER_WAKE)
        flushOutbox();
}

// Answers "hosts" from source with the names of the hosts to wake, leaving from destination;
// a source outside wake_clients gets nothing (logged within the refusal-log limits).
void answerHosts(const struct sockaddr_in *source, const struct in_addr *destination,
                 int64_t nowMs) {
    static char text[RECEIVE_LIMIT];
    size_t length = 0;
    if (!wakeHostList(source->sin_addr.s_addr, text, sizeof text, &length)) {
        char from[ADDRESS_TEXT_SIZE];
        formatEndpoint(source->sin_addr.s_addr, ntohs(source->sin_port), from, sizeof from);
        if (refusalCount(&gateway.refusals, REFUSAL_WAKE_DENIED, MALFORMED_NONE, from, nowMs))
            logLine("hosts from %s refused: not in wake_clients; no reply", from);
        return;
    }
    flushOutbox();
    UdpReply r;
    r.data = text;
    r.length = length;
    r.target = *source;
    r.from = *destination;
    r.sent = false;
    udpEndpointSendBatch(outbox.fd, &r, 1);
    if (r.sent)
        gateway.counters.answered++;
}

// One received datagram: refuses it, or decides on it, carries out the action and queues the
// answer from the address it went to. The views are brought up to date once per batch.
void handleDatagram(const unsigned char *data, size_t length, const struct sockaddr_in *source,
                    const struct in_addr *destination, const struct in_addr *local,
                    int interfaceIndex, int64_t nowMs) {
    gateway.counters.received++;
    char from[ADDRESS_TEXT_SIZE];
    if (isBroadcastDestination(destination->s_addr) ||
        (local->s_addr != INADDR_ANY && local->s_addr != destination->s_addr)) {
        formatEndpoint(source->sin_addr.s_addr, ntohs(source->sin_port), from, sizeof from);
        Decision b;
        memset(&b, 0, sizeof b);
        b.refusal = REFUSAL_BROADCAST;
        logRefusal(b, data, length, from, nowMs);
        return;
    }
    // An allowed source counts only from the link it is reached through (strangers are refused
    // below without a route look-up).
    if (networkListContains(&gateway.state.statusClients, source->sin_addr.s_addr) &&
        !sourceRouteMatches(source->sin_addr.s_addr, interfaceIndex)) {
        formatEndpoint(source->sin_addr.s_addr, ntohs(source->sin_port), from, sizeof from);
        Decision w;
        memset(&w, 0, sizeof w);
        w.refusal = REFUSAL_WRONG_LINK;
        logRefusal(w, data, length, from, nowMs);
        return;
    }
    Decision d = decideRequest(data, length, source->sin_addr.s_addr, ntohs(source->sin_port),
                               &gateway.state, nowMs);
    // The requester's text is only needed for log lines: most requests have none.
    if (d.refusal != REFUSAL_NONE || d.action != ACTION_NONE || d.note != NOTE_NONE ||
        d.request.kind == REQUEST_WAKE)
        formatEndpoint(source->sin_addr.s_addr, ntohs(source->sin_port), from, sizeof from);
    if (d.refusal != REFUSAL_NONE)
        logRefusal(d, data, length, from, nowMs);
    if (d.answer && d.request.kind == REQUEST_HOSTS) {
        answerHosts(source, destination, nowMs);
        return;
    }
    if (d.answer && d.request.kind == REQUEST_WAKE)
        wakeRequest(d.request.name, d.request.nameLength, source->sin_addr.s_addr, from,
                    &gateway.refusals, nowMs);
    if (d.action != ACTION_NONE) {
        flushOutbox();
        startAction(d.connection, d.action, from, nowMs);
        // The answer to the request that started a command says busy, however soon the command
        // ends: the client's next poll learns the outcome.
        fillViews();
        outbox.textValid = false;
    } else if (d.note != NOTE_NONE && refusalCount(&gateway.refusals, REFUSAL_NOTHING_TO_DO,
                                                   MALFORMED_NONE, from, nowMs)) {
        char name[LOG_QUOTED_SIZE];
        logLine("%s of %s requested by %s: %s; nothing done",
                d.request.kind == REQUEST_DIAL ? "dial" : "hang-up",
                quotedName(d.connection, name, sizeof name), from,
                d.note == NOTE_BUSY         ? "a dial or hang-up of it is still running"
                : d.note == NOTE_ALREADY_UP ? "it is already up"
                                            : "it is already down");
    }
    if (d.answer)
        queueReply(source, destination, d.overLimit);
}

// Handles what is waiting on fd, a batch at a time, at most DATAGRAMS_PER_WAKE before the loop
// looks after its other work.
void receiveAll(int fd, int64_t nowMs) {
    static UdpDatagram batch[DATAGRAMS_PER_WAKE];
    int n = udpEndpointReceiveBatch(fd, batch, DATAGRAMS_PER_WAKE);
    if (n <= 0)
        return;
    refreshViews(nowMs);
    sourceRouteRefresh();
    outbox.fd = fd;
    outbox.count = 0;
    outbox.textValid = false;
    for (int k = 0; k < n; k++) {
        const UdpDatagram &d = batch[k];
        if (d.source.sin_family != AF_INET)
            continue;
        handleDatagram(d.data, d.length, &d.source, &d.destination, &d.local, d.interfaceIndex,
                       nowMs);
    }
    flushOutbox();
}

// Fills polls with the sockets, then the output pipes of the running commands.
void pollSet(std::vector<struct pollfd> *polls) {
    polls->clear();
    struct pollfd p;
    p.events = POLLIN;
    p.revents = 0;
    for (int fd : gateway.sockets) {
        p.fd = fd;
        polls->push_back(p);
    }
    configuredPollSet(&gateway.configured, polls);
}

} // namespace

int serveLoop(int64_t nowMs) {
    int64_t now = nowMs;
    std::vector<struct pollfd> polls;
    logLine("ready");
    while (stopSignal == 0) {
        // The sockets first, then the output pipes of running commands, which wake the loop too.
        size_t socketCount = gateway.sockets.size();
        pollSet(&polls);
        int ready = poll(polls.data(), polls.size(), wakePollTimeout(now, LOOP_TICK_MS));
        now = monotonicMs();
        wakeTick(now);
        if (ready > 0)
            for (size_t k = 0; k < socketCount; k++)
                if ((polls[k].revents & POLLIN) != 0)
                    receiveAll(polls[k].fd, now);
        advance(now);
        refusalLogTick(&gateway.refusals, now);
        if (countersSignal != 0) {
            countersSignal = 0;
            logCounters("counters");
        }
        if (reloadSignal != 0) {
            reloadSignal = 0;
            reloadConfiguration(now);
        }
        logFlush();
    }
    logCounters("stopping");
    for (int fd : gateway.sockets)
        close(fd);
    return 0;
}
