// linklampd/daemon.cpp: binding, giving up privileges, and the loop that receives requests,
// decides on them, starts and watches dials and hang-ups, and answers from the address each
// request went to.
#include "linklampd/daemon.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "linklampd/commands.h"
#include "linklampd/command_output.h"
#include "linklampd/config.h"
#include "linklampd/config_check.h"
#include "linklampd/daemon_log.h"
#include "linklampd/privileges.h"
#include "linklampd/refusal_log.h"
#include "linklampd/service.h"
#include "linklampd/simulation.h"
#include "linklampd/source_filter.h"
#include "linklampd/source_route.h"
#include "linklampd/udp_endpoint.h"
#include "linklampd/wake_sender.h"
#include "net/sockio.h"

namespace {

enum Backend { BACKEND_SIMULATED = 0, BACKEND_CONFIGURED = 1 };

enum {
    DATAGRAMS_PER_WAKE = 64, // per socket before the loop looks after its other work
    LOOP_TICK_MS = 100,      // the loop wakes at least this often
    STATE_CACHE_MS = 1000,   // a check command's answer is used for at most this long
    STOP_GRACE_MS = 2000     // between SIGTERM and SIGKILL to a command past its time
};

// A configured connection at run time.
struct LiveConnection {
    bool up;
    bool checked;            // up holds a result
    int64_t resultStartedMs; // when the look that gave up began
    pid_t checkPid;          // a running check command, else -1
    int64_t checkStartedMs;
    int64_t checkDeadlineMs;
    int lastCheckProblem; // CommandResult of the last check that failed to run, for one log
    int lastCheckError;   // with RUN_NOT_STARTED: the error number it was logged with
    CommandOutput checkOutput;
    CommandOutput commandOutput; // of the dial or hang-up
    ActionKind operation;        // running dial or hang-up, or ACTION_NONE
    pid_t pid;                   // its command while it runs, else -1
    int64_t deadlineMs;
    bool stopping; // SIGTERM sent after the time limit
    bool killed;   // SIGKILL sent
    bool timedOut;
    bool settling; // the command succeeded; waiting for the state to agree
    int64_t commandEndedMs;
    int64_t settleEndMs;
    char requester[ADDRESS_TEXT_SIZE];
};

struct Counters {
    uint64_t received;
    uint64_t answered;
    uint64_t overLimitAnswered;
    uint64_t dials;
    uint64_t hangups;
};

// The command of a connection that a reload removed, stopped as at its time limit.
struct Orphan {
    pid_t pid;
    int64_t killAtMs; // SIGKILL then, if it has not ended
    bool killed;
    CommandOutput output;
};

struct Service {
    Backend backend;
    ServiceConfig config;
    ServiceState state;
    Simulation sim;
    std::vector<LiveConnection> live;
    std::vector<int> sockets;
    RefusalLog refusals;
    Counters counters;
    int lastLeftOff;
    bool allowRoot;
    std::string user;
    std::vector<pid_t> unreaped; // killed check commands not yet reaped
    std::vector<Orphan> orphans; // commands of removed connections, until they have ended
    Options options;             // the command line, applied again over a reloaded file
};

Service service;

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

// The configured (or simulated) name of connection i, spaces as spaces.
const char *connectionName(int i) {
    return service.backend == BACKEND_SIMULATED ? service.sim.connections[i].name
                                                : service.config.connections[i].name.c_str();
}

// The connection's name quoted for a log line.
const char *quotedName(int i, char *out, size_t size) {
    const char *name = connectionName(i);
    return quoteBytes(name, strlen(name), out, size);
}

// Logs the request and refusal counters on one line that starts with when, and what the kernel
// dropped before the service saw it (strangers and low ports by the filter, and full queues).
void logCounters(const char *when) {
    char refused[512];
    unsigned long long kernelDrops = 0;
    for (int fd : service.sockets)
        kernelDrops += udpEndpointDrops(fd);
    logLine("%s: received %llu, answered %llu (%llu past the rate limit), dials %llu, hang-ups "
            "%llu; refused: %s; dropped by the kernel: %llu",
            when, (unsigned long long)service.counters.received,
            (unsigned long long)service.counters.answered,
            (unsigned long long)service.counters.overLimitAnswered,
            (unsigned long long)service.counters.dials,
            (unsigned long long)service.counters.hangups,
            formatRefusalCounts(&service.refusals.total, refused, sizeof refused), kernelDrops);
}

// ---- configured connections ----

// Logs a check of connection i that did not run to its end (error: errno when it could not be
// started), once until that changes, and once when checks run again after it.
void noteCheckProblem(int i, int result, int error) {
    LiveConnection &l = service.live[i];
    char name[LOG_QUOTED_SIZE];
    if (result == RUN_EXITED) {
        if (l.lastCheckProblem != RUN_EXITED)
            logLine("check of %s runs again", quotedName(i, name, sizeof name));
        l.lastCheckProblem = RUN_EXITED;
        return;
    }
    if (result == l.lastCheckProblem && (result != RUN_NOT_STARTED || error == l.lastCheckError))
        return;
    if (result == RUN_NOT_STARTED) {
        const ArgumentList &check = service.config.connections[i].check;
        char program[LOG_QUOTED_SIZE];
        const std::string &path = check.empty() ? std::string() : check[0];
        logLine("check of %s could not be started: %s: %s; taking it as down",
                quotedName(i, name, sizeof name),
                quoteBytes(path.data(), path.size(), program, sizeof program), strerror(error));
    } else {
        logLine("check of %s %s; taking it as down", quotedName(i, name, sizeof name),
                result == RUN_TIMED_OUT ? "timed out" : "was killed by a signal");
    }
    l.lastCheckProblem = result;
    l.lastCheckError = error;
}

// The label of the output lines of connection i's command what ("check", "dial", "hang-up").
const char *outputLabel(int i, const char *what, char *out, size_t size) {
    char name[LOG_QUOTED_SIZE];
    snprintf(out, size, "%s of %s", what, quotedName(i, name, sizeof name));
    return out;
}

// Keeps the state of connection i current without ever waiting: the interface is looked at
// each time; a check command runs in the background about once a second, within its time limit.
void refreshLive(int i, int64_t nowMs) {
    const ConnectionConfig &c = service.config.connections[i];
    LiveConnection &l = service.live[i];
    if (!c.interfaceName.empty()) {
        l.up = interfaceIsUp(c.interfaceName.c_str());
        l.checked = true;
        l.resultStartedMs = nowMs;
        return;
    }
    if (l.checkPid > 0) {
        int code = 0;
        CommandState s = commandPoll(l.checkPid, &code);
        if (s == COMMAND_RUNNING && nowMs < l.checkDeadlineMs)
            return;
        int result = s == COMMAND_EXITED   ? RUN_EXITED
                     : s == COMMAND_KILLED ? RUN_KILLED
                                           : RUN_TIMED_OUT;
        if (s == COMMAND_RUNNING) {
            commandSignal(l.checkPid, SIGKILL);
            service.unreaped.push_back(l.checkPid); // reaped by the loop once it has gone
            code = -1;
        }
        bool up = result == RUN_EXITED && code == 0;
        // A check's output is logged when its outcome changed, not once a second.
        outputFinish(&l.checkOutput, !l.checked || up != l.up || result != l.lastCheckProblem);
        l.up = up;
        l.checked = true;
        l.resultStartedMs = l.checkStartedMs;
        l.checkPid = -1;
        noteCheckProblem(i, result, 0);
    }
    if (l.checked && nowMs - l.checkStartedMs < STATE_CACHE_MS)
        return;
    l.checkStartedMs = nowMs;
    l.checkDeadlineMs = nowMs + c.checkTimeoutMs;
    int fd = -1;
    l.checkPid = commandStart(c.check, &fd);
    if (l.checkPid < 0) {
        int error = errno;
        l.up = false;
        l.checked = true;
        l.resultStartedMs = nowMs;
        noteCheckProblem(i, RUN_NOT_STARTED, error);
        return;
    }
    char label[300];
    outputStart(&l.checkOutput, fd, outputLabel(i, "check", label, sizeof label), true);
}

// The first look at every connection, waiting for it, so that the first replies are right.
void firstLook(int64_t nowMs) {
    for (size_t i = 0; i < service.live.size(); i++) {
        const ConnectionConfig &c = service.config.connections[i];
        LiveConnection &l = service.live[i];
        if (!c.interfaceName.empty()) {
            refreshLive((int)i, nowMs);
            continue;
        }
        int code = 0;
        char label[300];
        outputStart(&l.checkOutput, -1, outputLabel((int)i, "check", label, sizeof label), true);
        CommandResult r = commandRun(c.check, c.checkTimeoutMs, &code, &l.checkOutput);
        int error = errno;
        outputFinish(&l.checkOutput, true);
        l.up = r == RUN_EXITED && code == 0;
        l.checked = true;
        l.checkStartedMs = l.resultStartedMs = nowMs;
        noteCheckProblem((int)i, r, error);
    }
}

// Logs how the dial or hang-up of connection i ended and makes the connection idle.
void finishOperation(int i, const char *outcome) {
    LiveConnection &l = service.live[i];
    char name[LOG_QUOTED_SIZE];
    logLine("%s of %s (requested by %s) %s", l.operation == ACTION_DIAL ? "dial" : "hang-up",
            quotedName(i, name, sizeof name), l.requester, outcome);
    l.operation = ACTION_NONE;
    l.pid = -1;
    l.settling = false;
    outputFinish(&l.commandOutput, true);
}

// Reaps killed check commands that have ended since.
void reapKilled(void) {
    for (size_t k = 0; k < service.unreaped.size();) {
        int code = 0;
        if (commandPoll(service.unreaped[k], &code) != COMMAND_RUNNING) {
            service.unreaped[k] = service.unreaped.back();
            service.unreaped.pop_back();
        } else {
            k++;
        }
    }
}

// Reads what the running commands wrote; a pipe closed before its command ended is finished.
void readOutputs(void) {
    for (LiveConnection &l : service.live) {
        if (l.commandOutput.fd >= 0 && !outputRead(&l.commandOutput))
            outputFinish(&l.commandOutput, true);
        if (l.checkOutput.fd >= 0 && !outputRead(&l.checkOutput))
            outputClosePipe(&l.checkOutput); // finished with the check's result
    }
    for (Orphan &o : service.orphans)
        if (o.output.fd >= 0 && !outputRead(&o.output))
            outputFinish(&o.output, true);
}

// Watches the commands of removed connections until they have ended.
void advanceOrphans(int64_t nowMs) {
    for (size_t k = 0; k < service.orphans.size();) {
        Orphan &o = service.orphans[k];
        int code = 0;
        CommandState s = commandPoll(o.pid, &code);
        if (s == COMMAND_RUNNING) {
            if (!o.killed && nowMs >= o.killAtMs) {
                commandSignal(o.pid, SIGKILL);
                o.killed = true;
            }
            k++;
            continue;
        }
        outputFinish(&o.output, true);
        logLine("%s (pid %d, of a connection removed by a reload) ended", o.output.label,
                (int)o.pid);
        service.orphans[k] = service.orphans.back();
        service.orphans.pop_back();
    }
}

// Watches the running commands: their end, their time limit, and the settling after them.
void advanceLive(int64_t nowMs) {
    reapKilled();
    readOutputs();
    advanceOrphans(nowMs);
    for (size_t i = 0; i < service.live.size(); i++)
        refreshLive((int)i, nowMs);
    for (size_t i = 0; i < service.live.size(); i++) {
        LiveConnection &l = service.live[i];
        const ConnectionConfig &c = service.config.connections[i];
        if (l.operation == ACTION_NONE)
            continue;
        char outcome[160];
        if (l.pid > 0) {
            int code = 0;
            CommandState s = commandPoll(l.pid, &code);
            if (s == COMMAND_RUNNING) {
                if (!l.stopping && nowMs >= l.deadlineMs) {
                    commandSignal(l.pid, SIGTERM);
                    l.stopping = true;
                    l.timedOut = true;
                    l.deadlineMs = nowMs + STOP_GRACE_MS;
                } else if (l.stopping && !l.killed && nowMs >= l.deadlineMs) {
                    commandSignal(l.pid, SIGKILL);
                    l.killed = true;
                }
                continue;
            }
            long long seconds = (long long)((c.commandTimeoutMs + 999) / 1000);
            if (l.timedOut) {
                snprintf(outcome, sizeof outcome, "failed: stopped after its time limit of %lld s",
                         seconds);
                finishOperation((int)i, outcome);
            } else if (s == COMMAND_KILLED) {
                snprintf(outcome, sizeof outcome, "failed: the command was killed by signal %d",
                         code);
                finishOperation((int)i, outcome);
            } else if (code != 0) {
                snprintf(outcome, sizeof outcome, "failed: the command exited with status %d",
                         code);
                finishOperation((int)i, outcome);
            } else if (c.settleMs > 0) {
                outputFinish(&l.commandOutput, true);
                l.pid = -1;
                l.settling = true;
                l.commandEndedMs = nowMs;
                l.settleEndMs = nowMs + c.settleMs;
                if (l.checkPid <= 0)
                    l.checked = false; // look again now, not at the state from before
            } else {
                finishOperation((int)i, "succeeded");
            }
            continue;
        }
        // Settling: only a look begun after the command ended counts.
        if (l.settling && l.resultStartedMs >= l.commandEndedMs) {
            bool wanted = l.operation == ACTION_DIAL ? l.up : !l.up;
            if (wanted) {
                finishOperation((int)i, l.up ? "succeeded; it is up" : "succeeded; it is down");
            } else if (nowMs >= l.settleEndMs) {
                snprintf(outcome, sizeof outcome,
                         "failed: the command succeeded but it is still %s after %lld s",
                         l.up ? "up" : "down", (long long)(c.settleMs / 1000));
                finishOperation((int)i, outcome);
            }
        } else if (l.settling && nowMs >= l.settleEndMs + c.checkTimeoutMs) {
            finishOperation((int)i, "failed: its state could not be read after the command");
        }
    }
}

// Starts the dial or hang-up command of configured connection i for requester; logs either
// way. The connection is busy from now until the command and its settling end.
void startLive(int i, ActionKind action, const char *requester, int64_t nowMs) {
    const ConnectionConfig &c = service.config.connections[i];
    LiveConnection &l = service.live[i];
    const ArgumentList &args = action == ACTION_DIAL ? c.dial : c.hangup;
    char name[LOG_QUOTED_SIZE], command[1024];
    int fd = -1;
    pid_t pid = commandStart(args, &fd);
    const char *what = action == ACTION_DIAL ? "dial" : "hang-up";
    if (pid < 0) {
        logLine("%s of %s requested by %s failed: cannot start %s: %s", what,
                quotedName(i, name, sizeof name), requester,
                formatArguments(args, command, sizeof command), strerror(errno));
        return;
    }
    logLine("%s of %s requested by %s: started %s (pid %d)", what, quotedName(i, name, sizeof name),
            requester, formatArguments(args, command, sizeof command), (int)pid);
    char label[300];
    outputStart(&l.commandOutput, fd, outputLabel(i, what, label, sizeof label), false);
    l.operation = action;
    l.pid = pid;
    l.deadlineMs = nowMs + c.commandTimeoutMs;
    l.stopping = l.killed = l.timedOut = l.settling = false;
    snprintf(l.requester, sizeof l.requester, "%s", requester);
}

// ---- both backends ----

// Moves the simulated or configured connections on to nowMs, logging what ended.
void advance(int64_t nowMs) {
    if (service.backend == BACKEND_SIMULATED) {
        SimEvent events[MAX_CONNECTIONS];
        int n = simAdvance(&service.sim, nowMs, events, MAX_CONNECTIONS);
        for (int k = 0; k < n; k++) {
            char name[LOG_QUOTED_SIZE];
            const SimConnection &c = service.sim.connections[events[k].connection];
            logLine("%s of %s (requested by %s) %s (simulated)",
                    events[k].operation == SIM_DIALING ? "dial" : "hang-up",
                    quotedName(events[k].connection, name, sizeof name), c.requester,
                    !events[k].succeeded ? "failed"
                    : c.up               ? "succeeded; it is up"
                                         : "succeeded; it is down");
        }
    } else {
        advanceLive(nowMs);
    }
}

// Copies the connections' run-time state into the views that decisions and replies read.
void fillViews(void) {
    if (service.backend == BACKEND_SIMULATED) {
        simFillViews(&service.sim, service.state.connections);
        return;
    }
    for (size_t i = 0; i < service.live.size(); i++) {
        LiveConnection &l = service.live[i];
        service.state.connections[i].up = l.up;
        service.state.connections[i].busy = l.operation != ACTION_NONE;
    }
}

// Brings the views of the service state up to date for a decision or a reply.
void refreshViews(int64_t nowMs) {
    advance(nowMs);
    fillViews();
}

// Carries out a decided dial or hang-up of connection i, simulated or by its command.
void startAction(int i, ActionKind action, const char *requester, int64_t nowMs) {
    if (action == ACTION_DIAL)
        service.counters.dials++;
    else
        service.counters.hangups++;
    if (service.backend == BACKEND_CONFIGURED) {
        startLive(i, action, requester, nowMs);
        return;
    }
    char name[LOG_QUOTED_SIZE];
    logLine("%s of %s requested by %s: started (simulated)",
            action == ACTION_DIAL ? "dial" : "hang-up", quotedName(i, name, sizeof name),
            requester);
    simStart(&service.sim, i, action == ACTION_DIAL ? SIM_DIALING : SIM_HANGING_UP, requester,
             nowMs);
}

// Counts a refusal and, within the window's budget, logs it on a line of its own.
void logRefusal(const Decision &d, const unsigned char *data, size_t length, const char *from,
                int64_t nowMs) {
    if (!refusalCount(&service.refusals, d.refusal, d.malformed, from, nowMs))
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
        service.counters.answered++;
        if (outbox.overLimit[i])
            service.counters.overLimitAnswered++;
    }
    outbox.count = 0;
}

// Queues the status reply to source, leaving from destination.
void queueReply(const struct sockaddr_in *source, const struct in_addr *destination,
                bool overLimit) {
    if (!outbox.textValid) {
        int leftOff = 0;
        outbox.length = buildReply(service.state.connections, service.state.connectionCount,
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

// One received datagram: refuses it, or decides on it, carries out the action and queues the
// answer from the address it went to. The views are brought up to date once per batch.
void handleDatagram(const unsigned char *data, size_t length, const struct sockaddr_in *source,
                    const struct in_addr *destination, const struct in_addr *local,
                    int interfaceIndex, int64_t nowMs) {
    service.counters.received++;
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
    if (networkListContains(&service.state.statusClients, source->sin_addr.s_addr) &&
        !sourceRouteMatches(source->sin_addr.s_addr, interfaceIndex)) {
        formatEndpoint(source->sin_addr.s_addr, ntohs(source->sin_port), from, sizeof from);
        Decision w;
        memset(&w, 0, sizeof w);
        w.refusal = REFUSAL_WRONG_LINK;
        logRefusal(w, data, length, from, nowMs);
        return;
    }
    Decision d = decideRequest(data, length, source->sin_addr.s_addr, ntohs(source->sin_port),
                               &service.state, nowMs);
    // The requester's text is only needed for log lines: most requests have none.
    if (d.refusal != REFUSAL_NONE || d.action != ACTION_NONE || d.note != NOTE_NONE ||
        d.request.kind == REQUEST_WAKE)
        formatEndpoint(source->sin_addr.s_addr, ntohs(source->sin_port), from, sizeof from);
    if (d.refusal != REFUSAL_NONE)
        logRefusal(d, data, length, from, nowMs);
    if (d.answer && d.request.kind == REQUEST_WAKE)
        wakeRequest(d.request.name, d.request.nameLength, source->sin_addr.s_addr, from,
                    &service.refusals, nowMs);
    if (d.action != ACTION_NONE) {
        flushOutbox();
        startAction(d.connection, d.action, from, nowMs);
        // The answer to the request that started a command says busy, however soon the command
        // ends: the client's next poll learns the outcome.
        fillViews();
        outbox.textValid = false;
    } else if (d.note != NOTE_NONE && refusalCount(&service.refusals, REFUSAL_NOTHING_TO_DO,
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

// Opens port 7 on every configured address; -1 after logging when one cannot be opened.
int openSockets(void) {
    for (const struct in_addr &a : service.config.listen) {
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &a, text, sizeof text);
        // The service holds its port alone, so that no other process can take its requests.
        int fd = udpEndpointOpen(
            &a, SERVICE_PORT, service.backend == BACKEND_CONFIGURED ? PORT_EXCLUSIVE : PORT_SHARED);
        if (fd < 0) {
            logLine("cannot serve %s:%d: %s", text, SERVICE_PORT, strerror(errno));
            return -1;
        }
        if (installSourceFilter(fd, &service.config) != 0) {
            logLine("cannot filter %s:%d in the kernel: %s", text, SERVICE_PORT, strerror(errno));
            close(fd);
            return -1;
        }
        int flags = fcntl(fd, F_GETFL);
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        // The kernel grants at most net.core.rmem_max and reports twice what it granted.
        int granted = 0;
        socklen_t size = sizeof granted;
        if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &size) == 0 &&
            granted / 2 < UDP_RECEIVE_QUEUE_BYTES)
            logLine("warning: the receive queue of %s:%d holds %d bytes, not the %d asked for; a "
                    "flood can crowd out real requests (raise net.core.rmem_max)",
                    text, SERVICE_PORT, granted / 2, (int)UDP_RECEIVE_QUEUE_BYTES);
        service.sockets.push_back(fd);
    }
    return 0;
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
    for (int fd : service.sockets) {
        p.fd = fd;
        polls->push_back(p);
    }
    for (const LiveConnection &l : service.live) {
        for (int fd : {l.commandOutput.fd, l.checkOutput.fd}) {
            if (fd >= 0) {
                p.fd = fd;
                polls->push_back(p);
            }
        }
    }
    for (const Orphan &o : service.orphans) {
        if (o.output.fd >= 0) {
            p.fd = o.output.fd;
            polls->push_back(p);
        }
    }
}

int applyCommonOptions(const Options &options, ServiceConfig *config);
void reloadConfiguration(int64_t nowMs);

// Binds, gives up privileges, then serves until a stop signal. Returns the exit code.
int serve(const char *modeText) {
    installSignals();
    int64_t now = monotonicMs();
    refusalLogStart(&service.refusals, service.config.logWindowMs, service.config.logLinesPerWindow,
                    now);
    if (openSockets() != 0)
        return 1;
    if (sourceRouteOpen() != 0) {
        logLine("cannot look up routes to check where requests come from (netlink): %s",
                strerror(errno));
        return 1;
    }
    char error[512];
    if (dropPrivileges(service.user.c_str(), service.allowRoot, error, sizeof error) != 0) {
        logLine("refusing to run: %s", error);
        return 1;
    }
    if (service.backend == BACKEND_CONFIGURED)
        firstLook(monotonicMs());
    std::string addresses;
    for (const struct in_addr &a : service.config.listen) {
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &a, text, sizeof text);
        addresses += addresses.empty() ? "" : ", ";
        addresses += text;
        addresses += ":7";
    }
    logLine("started (%s): %d connections, serving %s, as uid %d", modeText,
            service.state.connectionCount, addresses.c_str(), (int)getuid());
    for (int i = 0; i < service.state.connectionCount; i++) {
        char name[LOG_QUOTED_SIZE];
        logLine("connection %s", quotedName(i, name, sizeof name));
    }
    std::vector<struct pollfd> polls;
    logLine("ready");
    while (stopSignal == 0) {
        // The sockets first, then the output pipes of running commands, which wake the loop too.
        size_t socketCount = service.sockets.size();
        pollSet(&polls);
        int ready = poll(polls.data(), polls.size(), wakePollTimeout(now, LOOP_TICK_MS));
        now = monotonicMs();
        wakeTick(now);
        if (ready > 0)
            for (size_t k = 0; k < socketCount; k++)
                if ((polls[k].revents & POLLIN) != 0)
                    receiveAll(polls[k].fd, now);
        advance(now);
        refusalLogTick(&service.refusals, now);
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
    for (int fd : service.sockets)
        close(fd);
    return 0;
}

// Applies the command line's client lists and rate settings over those of config.
int applyCommonOptions(const Options &options, ServiceConfig *config) {
    const std::vector<std::string> *lists[2] = {&options.statusFrom, &options.controlFrom};
    NetworkList *targets[2] = {&config->statusClients, &config->controlClients};
    for (int k = 0; k < 2; k++) {
        if (lists[k]->empty())
            continue;
        targets[k]->count = 0;
        for (const std::string &text : *lists[k]) {
            Network n;
            if (parseNetwork(text.c_str(), &n) != 0 || networkListAdd(targets[k], &n) != 0) {
                logLine("%s is not an IPv4 address or network (a.b.c.d or a.b.c.d/n)",
                        text.c_str());
                return -1;
            }
        }
    }
    if (options.rate > 0)
        config->rate.perSecond = options.rate;
    if (options.burst > 0)
        config->rate.burst = options.burst;
    if (options.answerEvery >= 0)
        config->rate.answerEvery = (uint32_t)options.answerEvery;
    if (options.logWindowSeconds > 0)
        config->logWindowMs = (int64_t)(options.logWindowSeconds * 1000.0);
    if (options.logLines >= 0)
        config->logLinesPerWindow = options.logLines;
    if (options.replyBudget >= 0)
        config->rate.replyBudget = options.replyBudget;
    service.allowRoot = options.allowRoot;
    return 0;
}

// Copies the lists and rate settings into the decision state and clears the counters.
void setUpState(void) {
    service.state.statusClients = service.config.statusClients;
    service.state.controlClients = service.config.controlClients;
    service.state.rateSettings = service.config.rate;
    rateTableClear(&service.state.rates);
    wakeServiceSetUp(&service.config.wake, &service.config.controlClients, false);
    service.lastLeftOff = 0;
    memset(&service.counters, 0, sizeof service.counters);
}

} // namespace

int runSimulated(const Options &options) {
    service.backend = BACKEND_SIMULATED;
    serviceConfigDefault(&service.config);
    if (!options.listen.empty()) {
        service.config.listen.clear();
        for (const std::string &text : options.listen) {
            struct in_addr a;
            if (inet_pton(AF_INET, text.c_str(), &a) != 1) {
                logLine("--listen %s: not an IPv4 address", text.c_str());
                return 2;
            }
            service.config.listen.push_back(a);
        }
    }
    if (applyCommonOptions(options, &service.config) != 0)
        return 2;
    service.user = options.user;
    // Simulated connections run no commands: as root without --user it only warns.
    service.allowRoot = true;
    simInit(&service.sim, (int64_t)(options.dialSeconds * 1000.0),
            (int64_t)(options.hangupSeconds * 1000.0));
    std::vector<std::string> names = options.connections;
    if (names.empty())
        for (int k = 0; k < SIM_DEFAULT_COUNT; k++)
            names.push_back(SIM_DEFAULT_NAMES[k]);
    setUpState();
    for (const std::string &name : names) {
        ConnectionView *v = &service.state.connections[service.state.connectionCount];
        const char *problem = "";
        if (!checkConnectionName(name.data(), name.size(), v->wireName, &problem)) {
            logLine("--connection '%s': the name %s", name.c_str(), problem);
            return 2;
        }
        for (int k = 0; k < service.state.connectionCount; k++) {
            if (strcmp(service.state.connections[k].wireName, v->wireName) == 0) {
                logLine("--connection '%s' is given twice", name.c_str());
                return 2;
            }
        }
        if (simAdd(&service.sim, name.c_str()) != 0) {
            logLine("too many connections (at most %d)", MAX_CONNECTIONS);
            return 2;
        }
        v->wireLength = strlen(v->wireName);
        service.state.connectionCount++;
    }
    for (const std::string &name : options.failDial) {
        bool found = false;
        for (int k = 0; k < service.sim.count; k++) {
            if (name == service.sim.connections[k].name) {
                service.sim.connections[k].failDial = true;
                found = true;
            }
        }
        if (!found) {
            logLine("--fail-dial '%s': no such connection", name.c_str());
            return 2;
        }
    }
    return serve("simulated connections");
}

namespace {

// A fresh run-time record for a configured connection.
LiveConnection newLive(void) {
    LiveConnection l;
    memset(&l, 0, sizeof l);
    l.pid = -1;
    l.checkPid = -1;
    l.lastCheckProblem = RUN_EXITED;
    outputClear(&l.checkOutput);
    outputClear(&l.commandOutput);
    return l;
}

// Sets the connection views of the decision state from the configuration and the live records.
void setViews(void) {
    service.state.connectionCount = 0;
    for (size_t i = 0; i < service.config.connections.size(); i++) {
        const ConnectionConfig &c = service.config.connections[i];
        ConnectionView *v = &service.state.connections[service.state.connectionCount++];
        snprintf(v->wireName, sizeof v->wireName, "%s", c.wireName.c_str());
        v->wireLength = c.wireName.size();
        v->up = service.live[i].up;
        v->busy = service.live[i].operation != ACTION_NONE;
    }
}

// Logs a warning when even the longest reply (every connection up) does not fit in a datagram.
void warnIfTooLong(void) {
    ConnectionView views[MAX_CONNECTIONS];
    int count = service.state.connectionCount;
    memcpy(views, service.state.connections, sizeof views[0] * (size_t)count);
    for (int i = 0; i < count; i++)
        views[i].up = true;
    int leftOff = 0;
    char probe[RECEIVE_LIMIT];
    buildReply(views, count, probe, sizeof probe, &leftOff);
    if (leftOff > 0)
        logLine("warning: with every connection up, %d entries do not fit in a reply and are "
                "left off",
                leftOff);
}

// Stops the running commands of configured connection i, which a reload removed: its dial or
// hang-up as at its time limit (SIGTERM now, SIGKILL STOP_GRACE_MS later), its check at once.
void dropLive(int i, int64_t nowMs) {
    LiveConnection &l = service.live[i];
    char name[LOG_QUOTED_SIZE];
    if (l.pid > 0) {
        logLine("connection %s is no longer configured: stopping its %s (pid %d)",
                quotedName(i, name, sizeof name), l.operation == ACTION_DIAL ? "dial" : "hang-up",
                (int)l.pid);
        commandSignal(l.pid, SIGTERM);
        Orphan o;
        o.pid = l.pid;
        o.killAtMs = nowMs + STOP_GRACE_MS;
        o.killed = false;
        o.output = l.commandOutput;
        service.orphans.push_back(o);
    } else {
        outputFinish(&l.commandOutput, true);
    }
    if (l.checkPid > 0) {
        commandSignal(l.checkPid, SIGKILL);
        service.unreaped.push_back(l.checkPid);
    }
    outputFinish(&l.checkOutput, false);
}

// Switches to next, a configuration checked whole: connections are matched by name and keep
// their run-time state (a running command goes on under the new settings of its connection);
// removed ones have their commands stopped; added ones are looked at by the next refresh. The
// client lists, rate settings and refusal log limits apply at once, the rate buckets are kept.
// Listen addresses and the user are those of the start (the caller has put them into next).
void switchConfiguration(ServiceConfig *next, int64_t nowMs) {
    std::vector<LiveConnection> live;
    std::vector<bool> kept(service.config.connections.size(), false);
    int added = 0, removed = 0;
    for (const ConnectionConfig &c : next->connections) {
        LiveConnection l = newLive();
        for (size_t j = 0; j < service.config.connections.size(); j++) {
            const ConnectionConfig &old = service.config.connections[j];
            if (kept[j] || old.name != c.name)
                continue;
            kept[j] = true;
            l = service.live[j];
            // A new way of telling its state: the next refresh looks again.
            if (old.interfaceName != c.interfaceName || old.check != c.check)
                l.checked = false;
            break;
        }
        live.push_back(l);
    }
    for (size_t j = 0; j < kept.size(); j++) {
        if (!kept[j]) {
            dropLive((int)j, nowMs);
            removed++;
        }
    }
    added = (int)next->connections.size() - ((int)kept.size() - removed);
    service.config = *next;
    service.live = live;
    service.state.statusClients = service.config.statusClients;
    service.state.controlClients = service.config.controlClients;
    service.state.rateSettings = service.config.rate;
    service.refusals.windowMs = service.config.logWindowMs;
    service.refusals.linesPerWindow = service.config.logLinesPerWindow;
    setViews();
    wakeServiceSetUp(&service.config.wake, &service.config.controlClients, true);
    // The in-kernel source filters follow the new status_clients. A filter that cannot be
    // replaced keeps the old one, which the service's own access check still narrows.
    for (int fd : service.sockets) {
        if (installSourceFilter(fd, &service.config) != 0)
            logLine("cannot replace the kernel filter of a socket: %s; the old one stays",
                    strerror(errno));
    }
    logLine("reloaded the configuration: %d connections (%d added, %d removed), %d hosts to wake",
            service.state.connectionCount, added, removed, wakeHostCount());
    for (int i = 0; i < service.state.connectionCount; i++) {
        char name[LOG_QUOTED_SIZE];
        logLine("connection %s", quotedName(i, name, sizeof name));
    }
    warnIfTooLong();
    refreshViews(nowMs);
}

// SIGHUP: reads the file again as the user the service runs as and checks it whole; a good one
// replaces the configuration at once, a bad one is refused with every problem logged.
void reloadConfiguration(int64_t nowMs) {
    if (service.backend == BACKEND_SIMULATED) {
        logLine("SIGHUP: simulated connections have no configuration to reload; nothing changed");
        return;
    }
    const char *path = service.options.configPath.c_str();
    logLine("SIGHUP: reloading %s", path);
    ServiceConfig next;
    std::vector<std::string> errors, warnings;
    if (loadServiceConfig(path, &next, &errors) == 0) {
        checkServiceConfig(path, next, service.allowRoot, false, &errors, &warnings);
        if (applyCommonOptions(service.options, &next) != 0)
            errors.push_back("the command line's client lists no longer apply");
    }
    if (!errors.empty()) {
        for (const std::string &e : errors)
            logLine("reload refused: %s", e.c_str());
        logLine("reload refused: %zu problem%s in the configuration; the old one stays",
                errors.size(), errors.size() == 1 ? "" : "s");
        return;
    }
    for (const std::string &w : next.warnings)
        logLine("warning: %s", w.c_str());
    std::vector<std::string> wakeWarnings;
    checkWakeMachine(path, &next.wake, &wakeWarnings);
    for (const std::string &w : wakeWarnings)
        logLine("warning: %s", w.c_str());
    bool sameListen = next.listen.size() == service.config.listen.size();
    for (size_t k = 0; sameListen && k < next.listen.size(); k++)
        sameListen = next.listen[k].s_addr == service.config.listen[k].s_addr;
    if (!sameListen) {
        logLine("reload: listen changed; it takes effect at a restart, until then the addresses "
                "of the start are served");
        next.listen = service.config.listen;
        next.listenLines = service.config.listenLines;
    }
    if (next.user != service.config.user) {
        logLine("reload: user changed; it takes effect at a restart, until then the service "
                "stays uid %d",
                (int)getuid());
        next.user = service.config.user;
    }
    switchConfiguration(&next, nowMs);
}

} // namespace

int runConfigured(const Options &options) {
    service.backend = BACKEND_CONFIGURED;
    service.options = options;
    std::vector<std::string> errors, warnings;
    const char *path = options.configPath.c_str();
    if (loadServiceConfig(path, &service.config, &errors) == 0)
        checkServiceConfig(path, service.config, options.allowRoot, options.checkOnly, &errors,
                           &warnings);
    for (const std::string &w : service.config.warnings)
        warnings.push_back(w);
    if (!errors.empty()) {
        for (const std::string &e : errors)
            fprintf(stderr, "linklampd: %s\n", e.c_str());
        fprintf(stderr, "linklampd: not starting: %zu problem%s in the configuration\n",
                errors.size(), errors.size() == 1 ? "" : "s");
        return 1;
    }
    checkWakeMachine(path, &service.config.wake, &warnings);
    if (options.checkOnly) {
        for (const std::string &w : warnings)
            fprintf(stderr, "linklampd: warning: %s\n", w.c_str());
        printf("%s: configuration OK, %zu connections, %zu hosts to wake\n", path,
               service.config.connections.size(), service.config.wake.hosts.size());
        return 0;
    }
    for (const std::string &w : warnings)
        logLine("warning: %s", w.c_str());
    if (applyCommonOptions(options, &service.config) != 0)
        return 2;
    service.user = service.config.user;
    setUpState();
    service.live.clear();
    for (size_t i = 0; i < service.config.connections.size(); i++)
        service.live.push_back(newLive());
    setViews();
    warnIfTooLong();
    std::string mode = "configuration " + options.configPath;
    return serve(mode.c_str());
}
