// linklampd/service_loop.cpp: the loop that receives requests, decides on them, starts dials and
// hang-ups, answers from the address each request went to, and looks after the timers and
// signals.
#include "linklampd/service_loop.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "linklampd/clock.h"
#include "linklampd/history_service.h"
#include "linklampd/listen_addresses.h"
#include "linklampd/service_log.h"
#include "linklampd/refusal_log.h"
#include "linklampd/request_decision.h"
#include "linklampd/request_table.h"
#include "linklampd/service.h"
#include "linklampd/source_route.h"
#include "linklampd/readiness.h"
#include "linklampd/reload.h"
#include "linklampd/udp_endpoint.h"
#include "linklampd/wake_sender.h"

namespace {

enum {
    DATAGRAMS_PER_WAKE = 64, // per socket before the loop looks after its other work
    LOOP_TICK_MS = 100       // the loop wakes at least this often
};

// The signals the loop takes, blocked and read from signalFd rather than handled: nothing runs
// in a handler, and a signal that comes just before the loop's poll wakes it at once.
int signalFd = -1;

// What the signals since the loop last looked asked for.
struct SignalRequests {
    int stop;                    // SIGTERM or SIGINT, else 0
    bool counters;               // SIGUSR1
    bool reload;                 // SIGHUP
    pid_t askers[RELOAD_ASKERS]; // who asked for an answer (linklampd --reload), each once
    int askerCount;
};

SignalRequests requests;

// Reads every signal that came; a SIGHUP sent with sigqueue and RELOAD_ASK_VALUE notes its
// sender, once even when it asked again (it does while no answer comes).
void takeSignals(void) {
    struct signalfd_siginfo info;
    while (signalFd >= 0 && read(signalFd, &info, sizeof info) == (ssize_t)sizeof info) {
        switch (info.ssi_signo) {
        case SIGTERM:
        case SIGINT:
            requests.stop = (int)info.ssi_signo;
            break;
        case SIGUSR1:
            requests.counters = true;
            break;
        case SIGHUP: {
            requests.reload = true;
            pid_t asker = (pid_t)info.ssi_pid;
            if (info.ssi_code != SI_QUEUE || info.ssi_int != RELOAD_ASK_VALUE || asker <= 0)
                break;
            bool known = false;
            for (int k = 0; k < requests.askerCount; k++)
                known = known || requests.askers[k] == asker;
            if (!known && requests.askerCount < RELOAD_ASKERS)
                requests.askers[requests.askerCount++] = asker;
            break;
        }
        default:
            break;
        }
    }
}

// Answers the askers of a reload with its outcome. One that has gone is skipped: an asker that
// asked again may have had its answer from the reload before.
void answerReloadAskers(const pid_t *askers, int count, ReloadOutcome outcome) {
    union sigval value;
    value.sival_int = (int)outcome;
    for (int k = 0; k < count; k++)
        if (sigqueue(askers[k], RELOAD_ANSWER, value) != 0 && errno != ESRCH)
            logLine("cannot answer the reload asked for by process %d: %s", (int)askers[k],
                    strerror(errno));
}

} // namespace

// Stop on SIGTERM and SIGINT, log the counters on SIGUSR1, reload on SIGHUP, ignore SIGPIPE.
// Main thread, before anything else starts (the commands' children unblock every signal).
void installSignals(void) {
    sigset_t taken;
    sigemptyset(&taken);
    sigaddset(&taken, SIGTERM);
    sigaddset(&taken, SIGINT);
    sigaddset(&taken, SIGUSR1);
    sigaddset(&taken, SIGHUP);
    signalFd = sigprocmask(SIG_BLOCK, &taken, NULL) == 0
                   ? signalfd(-1, &taken, SFD_NONBLOCK | SFD_CLOEXEC)
                   : -1;
    if (signalFd < 0) {
        // Without it the signals keep their default actions: a stop still stops.
        logLine("cannot take signals (signalfd): %s; SIGHUP and SIGUSR1 end the service",
                strerror(errno));
        if (sigprocmask(SIG_UNBLOCK, &taken, NULL) != 0)
            logLine("cannot unblock the signals: %s; stop the service with SIGKILL",
                    strerror(errno));
    }
    struct sigaction action;
    memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    action.sa_handler = SIG_IGN;
    if (sigaction(SIGPIPE, &action, NULL) != 0)
        logLine("cannot ignore SIGPIPE: %s; a command's output pipe closed early may end the "
                "service",
                strerror(errno));
}

namespace {

// Logs the request and refusal counters on one line that starts with when, and what the kernel
// dropped before the service saw it (strangers and low ports by the filter, and full queues).
void logCounters(const char *when) {
    char refused[512];
    unsigned long long kernelDrops = 0;
    for (const ListenSocket &s : service.sockets)
        kernelDrops += udpEndpointDrops(s.fd);
    logLine("%s: received %llu, answered %llu (%llu past the rate limit), dials %llu, hang-ups "
            "%llu; refused: %s; dropped by the kernel: %llu",
            when, (unsigned long long)service.counters.received,
            (unsigned long long)service.counters.answered,
            (unsigned long long)service.counters.overLimitAnswered,
            (unsigned long long)service.counters.dials,
            (unsigned long long)service.counters.hangups,
            formatRefusalCounts(&service.refusals.total, refused, sizeof refused), kernelDrops);
}

} // namespace

// The handler of dial and hang-up: starts the decided action of its connection, simulated or by
// its command.
void startConnectionAction(const Decision *d, const char *from, int64_t nowMs) {
    ConnectionOperation operation = d->request.row->operation;
    if (operation == OPERATION_DIAL)
        service.counters.dials++;
    else
        service.counters.hangups++;
    service.connections->start(d->target, operation, from, nowMs);
}

namespace {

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

// Brings the views that decisions and replies read up to date; a change makes the reply text
// be built again.
void updateReplyViews(void) {
    if (service.connections->updateViews(service.decision.connections,
                                         &service.decision.connectionCount))
        outbox.textValid = false;
}

// Moves the connections on to nowMs, then brings their views up to date.
void refreshViews(int64_t nowMs) {
    service.connections->advance(nowMs);
    updateReplyViews();
}

// Sends the queued replies and counts those that went out.
void flushOutbox(void) {
    if (outbox.count == 0)
        return;
    udpEndpointSendBatch(outbox.fd, outbox.replies, outbox.count);
    for (int i = 0; i < outbox.count; i++) {
        if (!outbox.replies[i].sent)
            continue;
        service.counters.answered++;
        if (outbox.overLimit[i])
            service.counters.overLimitAnswered++;
    }
    outbox.count = 0;
}

// Sends the own answer of the decision's row to source at once, leaving from destination; the
// replies queued before it go first.
void sendOwnAnswer(const Decision *d, const struct sockaddr_in *source,
                   const struct in_addr *destination, int64_t nowMs) {
    flushOutbox();
    static char text[RECEIVE_LIMIT];
    UdpReply &r = outbox.replies[0];
    r.data = text;
    r.length = d->request.row->answer(&service.decision, d, nowMs, text, sizeof text);
    r.target = *source;
    r.from = *destination;
    r.sent = false;
    outbox.overLimit[0] = d->overLimit;
    outbox.count = 1;
    flushOutbox();
}

// Queues the answer to the decision for source, leaving from destination: the status reply, or
// the row's own.
void queueReply(const Decision *d, const struct sockaddr_in *source,
                const struct in_addr *destination, int64_t nowMs) {
    bool overLimit = d->overLimit;
    if (d->request.row != NULL && d->request.row->answer != NULL) {
        sendOwnAnswer(d, source, destination, nowMs);
        return;
    }
    if (!outbox.textValid) {
        int leftOff = 0;
        outbox.length = buildReply(service.decision.connections, service.decision.connectionCount,
                                   outbox.text, sizeof outbox.text, &leftOff);
        outbox.textValid = true;
        if (leftOff != service.lastLeftOff) {
            if (leftOff > 0)
                logLine("the connection list does not fit in one reply: %d entries left off at "
                        "the end",
                        leftOff);
            service.lastLeftOff = leftOff;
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

// One received datagram: decides on it, logs a refusal, has its row's handler carry it out and
// queues the answer from the address it went to. The views are brought up to date once per
// batch, and again after a handler changed the state.
void handleDatagram(const UdpDatagram &g, int64_t nowMs) {
    service.counters.received++;
    Arrival a;
    a.source = g.source.sin_addr.s_addr;
    a.sourcePort = ntohs(g.source.sin_port);
    a.destination = g.destination.s_addr;
    a.local = g.local.s_addr;
    a.rightLink = sourceRouteMatches(a.source, g.interfaceIndex);
    Decision d = decideRequest(&a, g.data, g.length, &service.decision, nowMs);
    if (d.refusal == REFUSAL_NONE && !d.start) {
        if (d.answer)
            queueReply(&d, &g.source, &g.destination, nowMs);
        return;
    }
    // The requester's text is only needed for log lines: most requests have none.
    char from[ADDRESS_TEXT_SIZE];
    formatEndpoint(a.source, a.sourcePort, from, sizeof from);
    if (d.refusal != REFUSAL_NONE) {
        char name[LOG_QUOTED_SIZE] = "";
        if (d.refusal == REFUSAL_NOTHING_TO_DO)
            quotedConnectionName(service.connections, d.target, name, sizeof name);
        logRefusal(&service.refusals, &d, g.data, g.length, from, name, nowMs);
    }
    if (d.start) {
        // Replies queued before it are sent with the state they were decided on; the answer to
        // the request that started a command says busy, however soon it ends: the client's
        // next poll learns the outcome.
        flushOutbox();
        d.request.row->handler(&d, from, nowMs);
        updateReplyViews();
    }
    if (d.answer)
        queueReply(&d, &g.source, &g.destination, nowMs);
}

// Handles what is waiting on the socket, a batch at a time, at most DATAGRAMS_PER_WAKE before the
// loop looks after its other work. The change announcements go first, so that the batch is
// checked against today's routes, and a socket whose address has gone is left alone.
void receiveAll(const ListenSocket &socket, int64_t nowMs) {
    static UdpDatagram batch[DATAGRAMS_PER_WAKE];
    listenAddressesRefresh();
    if (!socket.served)
        return;
    int n = udpEndpointReceiveBatch(socket.fd, batch, DATAGRAMS_PER_WAKE);
    if (n <= 0)
        return;
    refreshViews(nowMs);
    outbox.fd = socket.fd;
    outbox.count = 0;
    for (int k = 0; k < n; k++) {
        const UdpDatagram &d = batch[k];
        if (d.source.sin_family != AF_INET)
            continue;
        handleDatagram(d, nowMs);
    }
    flushOutbox();
}

// Fills polls with the sockets being served (their indexes in service.sockets into served), then
// the subscription to route, link and address changes, then the output pipes of the running
// commands.
void pollSet(std::vector<struct pollfd> *polls, std::vector<size_t> *served) {
    polls->clear();
    served->clear();
    struct pollfd p;
    p.events = POLLIN;
    p.revents = 0;
    for (size_t k = 0; k < service.sockets.size(); k++) {
        if (!service.sockets[k].served)
            continue;
        p.fd = service.sockets[k].fd;
        polls->push_back(p);
        served->push_back(k);
    }
    p.fd = sourceRouteChangesFd();
    if (p.fd >= 0)
        polls->push_back(p);
    if (signalFd >= 0) {
        p.fd = signalFd;
        polls->push_back(p);
    }
    service.connections->pollSet(polls);
}

} // namespace

int serveLoop(int64_t nowMs) {
    int64_t now = nowMs;
    std::vector<struct pollfd> polls;
    std::vector<size_t> served;
    historyServiceStart(now);
    logLine("ready");
    notifyReady();
    takeSignals();
    while (requests.stop == 0) {
        // The served sockets first, then the change announcements, the signals and the output
        // pipes of running commands, which wake the loop too.
        pollSet(&polls, &served);
        int ready = poll(polls.data(), polls.size(), wakePollTimeout(now, LOOP_TICK_MS));
        now = monotonicMs();
        wakeTick(now);
        listenAddressesRefresh();
        if (ready > 0)
            for (size_t k = 0; k < served.size(); k++)
                if ((polls[k].revents & POLLIN) != 0)
                    receiveAll(service.sockets[served[k]], now);
        service.connections->advance(now);
        // The history sees each change within a turn, with no client asking.
        updateReplyViews();
        historyServiceTick(now);
        refusalLogTick(&service.refusals, now);
        takeSignals();
        if (requests.counters) {
            requests.counters = false;
            logCounters("counters");
        }
        if (requests.reload) {
            requests.reload = false;
            pid_t askers[RELOAD_ASKERS];
            int askerCount = requests.askerCount;
            memcpy(askers, requests.askers, sizeof askers[0] * (size_t)askerCount);
            requests.askerCount = 0;
            notifyReloading();
            ReloadOutcome outcome = reloadConfiguration(now);
            // The views may have other names and another number now.
            outbox.textValid = false;
            refreshViews(now);
            historyServiceReload();
            notifyReady();
            answerReloadAskers(askers, askerCount, outcome);
        }
        logFlush();
    }
    notifyStopping();
    historyServiceStop(monotonicMs());
    logCounters("stopping");
    for (const ListenSocket &s : service.sockets)
        close(s.fd);
    return 0;
}
