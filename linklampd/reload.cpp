// linklampd/reload.cpp: the configuration applied to the running service, at the start and on
// SIGHUP.
#include "linklampd/reload.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "linklampd/machine_checks.h"
#include "linklampd/configured_connections.h"
#include "linklampd/service.h"
#include "linklampd/service_log.h"
#include "linklampd/source_filter.h"
#include "linklampd/wake_sender.h"

int applyCommandLine(const Options &options, ServiceConfig *config) {
    // The two arrays run in parallel: entry k of lists holds the texts that replace the network
    // list in entry k of targets.
    const std::vector<std::string> *lists[2] = {&options.statusFrom, &options.controlFrom};
    NetworkList *targets[2] = {&config->statusClients, &config->controlClients};
    for (int k = 0; k < 2; k++) {
        // A list not given on the command line leaves the file's list alone. A given one replaces
        // it whole, which is why the count goes back to 0 before the entries are added.
        if (lists[k]->empty())
            continue;
        targets[k]->count = 0;
        for (const std::string &text : *lists[k]) {
            Network n;
            if (parseNetwork(text.c_str(), &n) != 0 || networkListAdd(targets[k], &n) != 0) {
                logLine("%s is not an IPv4 address or network (a.b.c.d or a.b.c.d/n)",
                        text.c_str());
                // The config is left half changed here, so a caller must not use it after -1;
                // reloadConfiguration turns the failure into a refusal and drops its copy.
                return -1;
            }
        }
    }
    // Rate, burst and window length count as given only above 0. For the other settings 0 is a
    // real value, for example no single log lines at all, so there a negative number means not
    // given.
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
    // This is kept in the service and not in the config, because reloadConfiguration needs it for
    // its checks before it applies the command line to the new file.
    service.allowRoot = options.allowRoot;
    return 0;
}

void applyConfiguration(bool keepState) {
    // decideRequest reads the lists and rates from the decision state, so a change in
    // service.config has no effect on requests until it is passed on here.
    service.decision.statusClients = service.config.statusClients;
    service.decision.controlClients = service.config.controlClients;
    service.decision.rateSettings = service.config.rate;
    wakeServiceSetUp(&service.config.wake, &service.config.controlClients, keepState,
                     &service.decision);
    if (keepState) {
        // Only the limits change: the running window keeps its start, its lines and its counts. If
        // the new window is shorter than the time already passed, the next tick closes it.
        service.refusals.windowMs = service.config.logWindowMs;
        service.refusals.linesPerWindow = service.config.logLinesPerWindow;
        return;
    }
    rateTableClear(&service.decision.rates);
    service.lastLeftOff = 0;
    memset(&service.counters, 0, sizeof service.counters);
}

void checkReplyFits(void) {
    service.connections->updateViews(service.decision.connections,
                                     &service.decision.connectionCount);
    // The test works on a copy, since marking the live views as up would make the next replies
    // report connections that are down.
    ConnectionView views[MAX_CONNECTIONS];
    int count = service.decision.connectionCount;
    memcpy(views, service.decision.connections, sizeof views[0] * (size_t)count);
    // An entry that is up is two bytes longer for its brackets: a name of 10 bytes takes 11 bytes
    // when down and 13 when up. So this is the longest list these connections can give.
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

namespace {

// Switches to next, a configuration checked whole: connections are matched by name and keep
// their run-time state (a running command goes on under the new settings of its connection);
// removed ones have their commands stopped; added ones are looked at by the next refresh. The
// client lists, rate settings and refusal log limits apply at once, the rate buckets are kept.
// Listen addresses and the user are those of the start (the caller has put them into next).
void switchConfiguration(ServiceConfig *next, int64_t nowMs) {
    int added = 0, removed = 0;
    configuredSwitch(next->connections, nowMs, &added, &removed);
    service.config = *next;
    applyConfiguration(true);
    // The in-kernel source filters follow the new status_clients. A filter that cannot be
    // replaced keeps the old one, which the service's own access check still narrows.
    for (const ListenSocket &s : service.sockets) {
        if (installSourceFilter(s.fd, &service.config) != 0)
            logLine("cannot replace the kernel filter of a socket: %s; the old one stays",
                    strerror(errno));
    }
    int count = (int)service.config.connections.size();
    int hosts = wakeHostCount();
    logLine("reloaded the configuration: %d connection%s (%d added, %d removed), %d host%s to "
            "wake",
            count, count == 1 ? "" : "s", added, removed, hosts, hosts == 1 ? "" : "s");
    logConnectionLines(service.connections, count);
    checkReplyFits();
}

} // namespace

ReloadOutcome reloadConfiguration(int64_t nowMs) {
    if (service.options.configPath.empty()) {
        logLine("SIGHUP: simulated connections have no configuration to reload; nothing changed");
        return RELOAD_APPLIED;
    }
    const char *path = service.options.configPath.c_str();
    logLine("SIGHUP: reloading %s", path);
    ServiceConfig next;
    std::vector<std::string> errors, warnings;
    if (loadServiceConfig(path, &next, &errors) == 0) {
        checkServiceConfig(path, next, service.allowRoot, false, &errors, &warnings);
        if (applyCommandLine(service.options, &next) != 0)
            errors.push_back("the command line's client lists no longer apply");
    }
    if (!errors.empty()) {
        for (const std::string &e : errors)
            logLine("reload refused: %s", e.c_str());
        logLine("reload refused: the configuration has %zu problem%s; the running service "
                "keeps its old one",
                errors.size(), errors.size() == 1 ? "" : "s");
        return RELOAD_REFUSED;
    }
    for (const std::string &w : next.warnings)
        logLine("warning: %s", w.c_str());
    std::vector<std::string> wakeWarnings;
    checkWakeMachine(path, next, service.allowRoot, &wakeWarnings);
    for (const std::string &w : wakeWarnings)
        logLine("warning: %s", w.c_str());
    bool sameListen = next.listen.size() == service.config.listen.size();
    for (size_t k = 0; sameListen && k < next.listen.size(); k++)
        sameListen = next.listen[k].s_addr == service.config.listen[k].s_addr;
    ReloadOutcome outcome = RELOAD_APPLIED;
    if (!sameListen) {
        outcome = RELOAD_NEEDS_RESTART;
        logLine("reload: listen changed; it takes effect at a restart, until then the addresses "
                "of the start are served");
        next.listen = service.config.listen;
        next.listenLines = service.config.listenLines;
    }
    if (next.user != service.config.user) {
        outcome = RELOAD_NEEDS_RESTART;
        logLine("reload: user changed; it takes effect at a restart, until then the service "
                "stays uid %d",
                (int)getuid());
        next.user = service.config.user;
    }
    switchConfiguration(&next, nowMs);
    return outcome;
}
