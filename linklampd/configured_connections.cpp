// linklampd/configured_connections.cpp: the configured connections at run time, their check, dial
// and hang-up commands.
#include "linklampd/configured_connections.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "linklampd/clock.h"
#include "linklampd/command_process.h"
#include "linklampd/link_counters.h"

namespace {

Configured run;

enum {
    STATE_CACHE_MS = 1000,   // a check command's answer is used for at most this long
    STOP_GRACE_MS = 2000,    // between SIGTERM and SIGKILL to a command past its time
    TRAFFIC_SAMPLE_MS = 1000 // an interface's counters are read about this often while up
};

// The connection's name quoted for a log line.
const char *quotedNameOf(const ConnectionConfig &c, char *out, size_t size) {
    const char *name = c.name.c_str();
    return quoteBytes(name, strlen(name), out, size);
}

// Logs a check of connection c that did not run to its end (error: errno when it could not be
// started), once until that changes, and once when checks run again after it.
void noteCheckProblem(LiveConnection &l, const ConnectionConfig &c, int result, int error) {
    char name[LOG_QUOTED_SIZE];
    if (result == RUN_EXITED) {
        if (l.lastCheckProblem != RUN_EXITED)
            logLine("check of %s runs again", quotedNameOf(c, name, sizeof name));
        l.lastCheckProblem = RUN_EXITED;
        return;
    }
    if (result == l.lastCheckProblem && (result != RUN_NOT_STARTED || error == l.lastCheckError))
        return;
    if (result == RUN_NOT_STARTED) {
        const ArgumentList &check = c.check;
        char program[LOG_QUOTED_SIZE];
        const std::string &path = check.empty() ? std::string() : check[0];
        logLine("check of %s could not be started: %s: %s; taking it as down",
                quotedNameOf(c, name, sizeof name),
                quoteBytes(path.data(), path.size(), program, sizeof program), strerror(error));
    } else {
        logLine("check of %s %s; taking it as down", quotedNameOf(c, name, sizeof name),
                result == RUN_TIMED_OUT ? "timed out" : "was killed by a signal");
    }
    l.lastCheckProblem = result;
    l.lastCheckError = error;
}

// The label of the output lines of connection c's command what ("check", "dial", "hang-up").
const char *outputLabel(const ConnectionConfig &c, const char *what, char *out, size_t size) {
    char name[LOG_QUOTED_SIZE];
    snprintf(out, size, "%s of %s", what, quotedNameOf(c, name, sizeof name));
    return out;
}

// Takes the state a look at connection c gave; a change from the state seen before is logged
// with its cause: its own dial or hang-up (the change it asked for, while it runs or settles)
// or on its own.
void seeState(LiveConnection &l, const ConnectionConfig &c, bool up, int64_t nowMs) {
    l.up = up;
    bool changed = !l.seen || up != l.seenUp;
    bool asked = l.running && up == (l.operation == OPERATION_DIAL);
    if (changed) {
        l.changedMs = nowMs;
        l.changedWallMs = wallClockMs();
        l.cause = l.fromReload ? CAUSE_RELOAD
                  : !l.seen    ? CAUSE_START
                  : asked      ? l.operationCause
                               : CAUSE_OWN;
        snprintf(l.changeBy, sizeof l.changeBy, "%s", asked ? l.requester : "");
        if (up) {
            trafficReset(&l.traffic);
            l.sampledMs = nowMs - TRAFFIC_SAMPLE_MS; // the base sample at once
        }
    }
    if (l.seen && up != l.seenUp) {
        char name[LOG_QUOTED_SIZE], cause[ADDRESS_TEXT_SIZE + 64];
        if (asked)
            snprintf(cause, sizeof cause, "after its %s (requested by %s)",
                     operationName(l.operation), l.requester);
        else if (l.fromReload)
            snprintf(cause, sizeof cause, "at its first look after the reload");
        else
            snprintf(cause, sizeof cause, "on its own");
        logLine("connection %s is %s, %s", quotedNameOf(c, name, sizeof name), up ? "up" : "down",
                cause);
    }
    l.seen = true;
    l.seenUp = up;
    l.fromReload = false;
}

// Reads the counters and address of connection c's interface about once a second while it is
// up (at once when it came up: the base its traffic counts from). Returns whether it read them.
bool sampleTraffic(LiveConnection &l, const ConnectionConfig &c, int64_t nowMs) {
    if (!l.up) {
        l.address = 0;
        return false;
    }
    if (nowMs - l.sampledMs < TRAFFIC_SAMPLE_MS)
        return false;
    l.sampledMs = nowMs;
    uint64_t rx = 0, tx = 0;
    if (linkByteCounters(c.interfaceName.c_str(), &rx, &tx) == 0) {
        bool base = !l.traffic.sampled;
        trafficSample(&l.traffic, rx, tx);
        if (base)
            sessionWatchStart(&l.watch, l.changedMs, 0);
    }
    l.address = linkIpv4Address(c.interfaceName.c_str());
    return l.traffic.sampled;
}

// Keeps the state of connection c current without ever waiting: the interface is looked at
// each time; a check command runs in the background about once a second, within its time limit.
void refreshLive(LiveConnection &l, const ConnectionConfig &c, int64_t nowMs) {
    if (!c.interfaceName.empty()) {
        seeState(l, c, interfaceIsUp(c.interfaceName.c_str()), nowMs);
        l.checked = true;
        l.resultStartedMs = nowMs;
        sampleTraffic(l, c, nowMs);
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
            run.unreaped.push_back(l.checkPid); // reaped by the loop once it has gone
            code = -1;
        }
        bool up = result == RUN_EXITED && code == 0;
        // A check's output is logged when its outcome changed, not once a second.
        outputFinish(&l.checkOutput, !l.checked || up != l.up || result != l.lastCheckProblem);
        seeState(l, c, up, nowMs);
        l.checked = true;
        l.resultStartedMs = l.checkStartedMs;
        l.checkPid = -1;
        noteCheckProblem(l, c, result, 0);
    }
    if (l.checked && nowMs - l.checkStartedMs < STATE_CACHE_MS)
        return;
    l.checkStartedMs = nowMs;
    l.checkDeadlineMs = nowMs + c.checkTimeoutMs;
    int fd = -1;
    l.checkPid = commandStart(c.check, &fd);
    if (l.checkPid < 0) {
        int error = errno;
        seeState(l, c, false, nowMs);
        l.checked = true;
        l.resultStartedMs = nowMs;
        noteCheckProblem(l, c, RUN_NOT_STARTED, error);
        return;
    }
    char label[300];
    outputStart(&l.checkOutput, fd, outputLabel(c, "check", label, sizeof label), true);
}

// Logs how the dial or hang-up of connection c ended and makes the connection idle.
void finishOperation(LiveConnection &l, const ConnectionConfig &c, const char *outcome) {
    char name[LOG_QUOTED_SIZE];
    logLine("%s of %s (requested by %s) %s", operationName(l.operation),
            quotedNameOf(c, name, sizeof name), l.requester, outcome);
    l.running = false;
    l.pid = -1;
    l.settling = false;
    outputFinish(&l.commandOutput, true);
}

// Reaps killed check commands that have ended since.
void reapKilled(void) {
    for (size_t k = 0; k < run.unreaped.size();) {
        int code = 0;
        if (commandPoll(run.unreaped[k], &code) != COMMAND_RUNNING) {
            run.unreaped[k] = run.unreaped.back();
            run.unreaped.pop_back();
        } else {
            k++;
        }
    }
}

// Reads what the running commands wrote; a pipe closed before its command ended is finished.
void readOutputs(void) {
    for (Connection &k : run.connections) {
        LiveConnection &l = k.live;
        if (l.commandOutput.fd >= 0 && !outputRead(&l.commandOutput))
            outputFinish(&l.commandOutput, true);
        if (l.checkOutput.fd >= 0 && !outputRead(&l.checkOutput))
            outputClosePipe(&l.checkOutput); // finished with the check's result
    }
    for (Orphan &o : run.orphans)
        if (o.output.fd >= 0 && !outputRead(&o.output))
            outputFinish(&o.output, true);
}

// Watches the commands of removed connections until they have ended.
void advanceOrphans(int64_t nowMs) {
    for (size_t k = 0; k < run.orphans.size();) {
        Orphan &o = run.orphans[k];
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
        run.orphans[k] = run.orphans.back();
        run.orphans.pop_back();
    }
}

// Watches the dial or hang-up of connection c, if one runs: its end, its time limit, and the
// settling after it.
void advanceOperation(LiveConnection &l, const ConnectionConfig &c, int64_t nowMs) {
    if (!l.running)
        return;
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
            return;
        }
        long long seconds = (long long)((c.commandTimeoutMs + 999) / 1000);
        if (l.timedOut) {
            snprintf(outcome, sizeof outcome, "failed: stopped after its time limit of %lld s",
                     seconds);
            finishOperation(l, c, outcome);
        } else if (s == COMMAND_KILLED) {
            snprintf(outcome, sizeof outcome, "failed: the command was killed by signal %d", code);
            finishOperation(l, c, outcome);
        } else if (code != 0) {
            snprintf(outcome, sizeof outcome, "failed: the command exited with status %d", code);
            finishOperation(l, c, outcome);
        } else if (c.settleMs > 0) {
            outputFinish(&l.commandOutput, true);
            l.pid = -1;
            l.settling = true;
            l.commandEndedMs = nowMs;
            l.settleEndMs = nowMs + c.settleMs;
            if (l.checkPid <= 0)
                l.checked = false; // look again now, not at the state from before
        } else {
            finishOperation(l, c, "succeeded");
        }
        return;
    }
    // Settling: only a look begun after the command ended counts.
    if (l.settling && l.resultStartedMs >= l.commandEndedMs) {
        bool wanted = l.operation == OPERATION_DIAL ? l.up : !l.up;
        if (wanted) {
            finishOperation(l, c, l.up ? "succeeded; it is up" : "succeeded; it is down");
        } else if (nowMs >= l.settleEndMs) {
            snprintf(outcome, sizeof outcome,
                     "failed: the command succeeded but it is still %s after %lld s",
                     l.up ? "up" : "down", (long long)(c.settleMs / 1000));
            finishOperation(l, c, outcome);
        }
    } else if (l.settling && nowMs >= l.settleEndMs + c.checkTimeoutMs) {
        finishOperation(l, c, "failed: its state could not be read after the command");
    }
}

// Starts the dial or hang-up of connection i for requester and logs it.
void startOperation(int i, ConnectionOperation action, const char *requester, int64_t nowMs) {
    const ConnectionConfig &c = run.connections[(size_t)i].config;
    LiveConnection &l = run.connections[(size_t)i].live;
    const ArgumentList &args = action == OPERATION_DIAL ? c.dial : c.hangup;
    char name[LOG_QUOTED_SIZE], command[1024];
    int fd = -1;
    pid_t pid = commandStart(args, &fd);
    const char *what = operationName(action);
    if (pid < 0) {
        logLine("%s of %s requested by %s failed: cannot start %s: %s", what,
                quotedNameOf(c, name, sizeof name), requester,
                formatArguments(args, command, sizeof command), strerror(errno));
        return;
    }
    logLine("%s of %s requested by %s: started %s (pid %d)", what,
            quotedNameOf(c, name, sizeof name), requester,
            formatArguments(args, command, sizeof command), (int)pid);
    char label[300];
    outputStart(&l.commandOutput, fd, outputLabel(c, what, label, sizeof label), false);
    l.running = true;
    l.operation = action;
    l.pid = pid;
    l.deadlineMs = nowMs + c.commandTimeoutMs;
    l.stopping = l.killed = l.timedOut = l.settling = false;
    snprintf(l.requester, sizeof l.requester, "%s", requester);
    l.operationCause = action == OPERATION_DIAL ? CAUSE_DIAL : CAUSE_HANGUP;
}

// Hangs up connection i, whose interface is up and no dial or hang-up runs, when its idle
// hang-up or session limit says so: with its own hang-up command, as a dial's requester would.
void applySessionRules(int i, int64_t nowMs) {
    Connection &k = run.connections[(size_t)i];
    const ConnectionConfig &c = k.config;
    LiveConnection &l = k.live;
    const SessionRules &rules = c.rules;
    if ((rules.idleMs == 0 && rules.maxSessionMs == 0) || c.interfaceName.empty() || !l.up ||
        l.running || !l.traffic.sampled)
        return;
    SessionVerdict verdict =
        sessionWatchStep(&l.watch, &rules, l.changedMs, l.traffic.rx + l.traffic.tx, nowMs);
    if (verdict == SESSION_KEEP)
        return;
    char name[LOG_QUOTED_SIZE];
    quotedNameOf(c, name, sizeof name);
    if (verdict == SESSION_IDLE)
        logLine("connection %s is idle: fewer than %llu bytes a minute in both directions "
                "together for %lld s (idle_hangup); hanging it up",
                name, (unsigned long long)rules.idleBelow, (long long)(rules.idleMs / 1000));
    else
        logLine("connection %s has been up for %lld s (max_session); hanging it up", name,
                (long long)((nowMs - l.changedMs) / 1000));
    bool idle = verdict == SESSION_IDLE;
    startOperation(i, OPERATION_HANGUP, idle ? "the idle hang-up" : "the session limit", nowMs);
    l.operationCause = idle ? CAUSE_IDLE : CAUSE_SESSION_LIMIT;
}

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

// Stops the running commands of connection l, c, which a reload removed: its dial or hang-up
// as at its time limit (SIGTERM now, SIGKILL STOP_GRACE_MS later), its check at once.
void dropLive(LiveConnection &l, const ConnectionConfig &c, int64_t nowMs) {
    char name[LOG_QUOTED_SIZE];
    if (l.pid > 0) {
        logLine("connection %s is no longer configured: stopping its %s (pid %d)",
                quotedNameOf(c, name, sizeof name), operationName(l.operation), (int)l.pid);
        commandSignal(l.pid, SIGTERM);
        Orphan o;
        o.pid = l.pid;
        o.killAtMs = nowMs + STOP_GRACE_MS;
        o.killed = false;
        o.output = l.commandOutput;
        run.orphans.push_back(o);
    } else {
        outputFinish(&l.commandOutput, true);
    }
    if (l.checkPid > 0) {
        commandSignal(l.checkPid, SIGKILL);
        run.unreaped.push_back(l.checkPid);
    }
    outputFinish(&l.checkOutput, false);
}

// CONFIGURED_CONNECTIONS over the record run.

void configuredFirstLook(int64_t nowMs) {
    for (Connection &k : run.connections) {
        const ConnectionConfig &c = k.config;
        LiveConnection &l = k.live;
        if (!c.interfaceName.empty()) {
            refreshLive(l, c, nowMs);
            continue;
        }
        int code = 0;
        char label[300];
        outputStart(&l.checkOutput, -1, outputLabel(c, "check", label, sizeof label), true);
        CommandResult r = commandRun(c.check, c.checkTimeoutMs, &code, &l.checkOutput);
        int error = errno;
        outputFinish(&l.checkOutput, true);
        seeState(l, c, r == RUN_EXITED && code == 0, nowMs);
        l.checked = true;
        l.checkStartedMs = l.resultStartedMs = nowMs;
        noteCheckProblem(l, c, r, error);
    }
}

void configuredStart(int i, ConnectionOperation action, const char *requester, int64_t nowMs) {
    startOperation(i, action, requester, nowMs);
}

void configuredAdvance(int64_t nowMs) {
    reapKilled();
    readOutputs();
    advanceOrphans(nowMs);
    for (Connection &k : run.connections)
        refreshLive(k.live, k.config, nowMs);
    for (Connection &k : run.connections)
        advanceOperation(k.live, k.config, nowMs);
    for (int i = 0; i < (int)run.connections.size(); i++)
        applySessionRules(i, nowMs);
}

bool configuredUpdateViews(ConnectionView *views, int *count) {
    int n = (int)run.connections.size();
    bool changed = run.namesChanged || *count != n;
    for (int i = 0; i < n; i++) {
        const Connection &k = run.connections[(size_t)i];
        ConnectionView *v = &views[i];
        if (run.namesChanged) {
            snprintf(v->wireName, sizeof v->wireName, "%s", k.config.wireName.c_str());
            v->wireLength = k.config.wireName.size();
        }
        const LiveConnection &l = k.live;
        changed = changed || v->up != l.up || v->busy != l.running;
        v->up = l.up;
        v->busy = l.running;
        v->changedMs = l.changedMs;
        v->changedWallMs = l.changedWallMs;
        v->cause = l.cause;
        memcpy(v->changeBy, l.changeBy, sizeof v->changeBy);
        v->hasTraffic = !k.config.interfaceName.empty();
        v->address = l.address;
        v->rxBytes = l.traffic.rx;
        v->txBytes = l.traffic.tx;
    }
    *count = n;
    run.namesChanged = false;
    return changed;
}

const char *configuredName(int i) {
    return run.connections[(size_t)i].config.name.c_str();
}

void configuredDescribe(int i, char *out, size_t size) {
    const Connection &k = run.connections[(size_t)i];
    const char *state = !k.live.checked ? "not looked at yet" : k.live.up ? "up" : "down";
    if (!k.config.interfaceName.empty()) {
        snprintf(out, size, "%s, up while interface %s is up and running", state,
                 k.config.interfaceName.c_str());
    } else {
        char command[256];
        snprintf(out, size, "%s, up while its check %s exits with 0", state,
                 formatArguments(k.config.check, command, sizeof command));
    }
}

void configuredPollSet(std::vector<struct pollfd> *polls) {
    struct pollfd p;
    p.events = POLLIN;
    p.revents = 0;
    for (const Connection &k : run.connections) {
        for (int fd : {k.live.commandOutput.fd, k.live.checkOutput.fd}) {
            if (fd >= 0) {
                p.fd = fd;
                polls->push_back(p);
            }
        }
    }
    for (const Orphan &o : run.orphans) {
        if (o.output.fd >= 0) {
            p.fd = o.output.fd;
            polls->push_back(p);
        }
    }
}

} // namespace

const ConnectionKind CONFIGURED_CONNECTIONS = {
    configuredFirstLook, configuredStart,    configuredAdvance, configuredUpdateViews,
    configuredName,      configuredDescribe, configuredPollSet};

void configuredSetUp(const std::vector<ConnectionConfig> &connections) {
    run.connections.clear();
    for (const ConnectionConfig &c : connections)
        run.connections.push_back(Connection{c, newLive()});
    run.namesChanged = true;
}

void configuredSwitch(const std::vector<ConnectionConfig> &next, int64_t nowMs, int *added,
                      int *removed) {
    std::vector<Connection> connections;
    std::vector<bool> kept(run.connections.size(), false);
    *removed = 0;
    for (const ConnectionConfig &c : next) {
        Connection k{c, newLive()};
        k.live.fromReload = true;
        for (size_t j = 0; j < run.connections.size(); j++) {
            const Connection &o = run.connections[j];
            if (kept[j] || o.config.name != c.name)
                continue;
            kept[j] = true;
            k.live = o.live;
            // A new way of telling its state: the next refresh looks again.
            if (o.config.interfaceName != c.interfaceName || o.config.check != c.check) {
                k.live.checked = false;
                k.live.fromReload = true;
            }
            break;
        }
        connections.push_back(k);
    }
    for (size_t j = 0; j < kept.size(); j++) {
        if (!kept[j]) {
            dropLive(run.connections[j].live, run.connections[j].config, nowMs);
            (*removed)++;
        }
    }
    *added = (int)next.size() - ((int)kept.size() - *removed);
    run.connections = connections;
    run.namesChanged = true;
}
