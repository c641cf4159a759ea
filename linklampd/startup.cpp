// linklampd/startup.cpp: start-up of the service, from the command line and the configuration
// file to the open sockets and the privileges given up, and the reload of the file on SIGHUP.
#include "linklampd/startup.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "linklampd/config.h"
#include "linklampd/config_check.h"
#include "linklampd/configured.h"
#include "linklampd/daemon.h"
#include "linklampd/daemon_log.h"
#include "linklampd/privileges.h"
#include "linklampd/request_decision.h"
#include "linklampd/simulation.h"
#include "linklampd/source_filter.h"
#include "linklampd/source_route.h"
#include "linklampd/udp_endpoint.h"
#include "linklampd/wake_sender.h"

namespace {

// Opens port 7 on every configured address; -1 after logging when one cannot be opened.
int openSockets(void) {
    for (const struct in_addr &a : gateway.config.listen) {
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &a, text, sizeof text);
        // The service holds its port alone, so that no other process can take its requests.
        int fd = udpEndpointOpen(
            &a, SERVICE_PORT, gateway.backend == BACKEND_CONFIGURED ? PORT_EXCLUSIVE : PORT_SHARED);
        if (fd < 0) {
            logLine("cannot serve %s:%d: %s", text, SERVICE_PORT, strerror(errno));
            return -1;
        }
        if (installSourceFilter(fd, &gateway.config) != 0) {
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
        gateway.sockets.push_back(fd);
    }
    return 0;
}

// Binds, gives up privileges, then serves until a stop signal. Returns the exit code.
int serve(const char *modeText) {
    installSignals();
    int64_t now = monotonicMs();
    refusalLogStart(&gateway.refusals, gateway.config.logWindowMs, gateway.config.logLinesPerWindow,
                    now);
    if (openSockets() != 0)
        return 1;
    if (sourceRouteOpen() != 0) {
        logLine("cannot look up routes to check where requests come from (netlink): %s",
                strerror(errno));
        return 1;
    }
    char error[512];
    if (dropPrivileges(gateway.user.c_str(), gateway.allowRoot, error, sizeof error) != 0) {
        logLine("refusing to run: %s", error);
        return 1;
    }
    if (gateway.backend == BACKEND_CONFIGURED)
        configuredFirstLook(&gateway.configured, gateway.config.connections, monotonicMs());
    std::string addresses;
    for (const struct in_addr &a : gateway.config.listen) {
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &a, text, sizeof text);
        addresses += addresses.empty() ? "" : ", ";
        addresses += text;
        addresses += ":7";
    }
    logLine("started (%s): %d connections, serving %s, as uid %d", modeText,
            gateway.state.connectionCount, addresses.c_str(), (int)getuid());
    for (int i = 0; i < gateway.state.connectionCount; i++) {
        char name[LOG_QUOTED_SIZE];
        logLine("connection %s", quotedName(i, name, sizeof name));
    }
    return serveLoop(now);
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
    gateway.allowRoot = options.allowRoot;
    return 0;
}

// Copies the lists and rate settings into the decision state and clears the counters.
void setUpState(void) {
    gateway.state.statusClients = gateway.config.statusClients;
    gateway.state.controlClients = gateway.config.controlClients;
    gateway.state.rateSettings = gateway.config.rate;
    rateTableClear(&gateway.state.rates);
    wakeServiceSetUp(&gateway.config.wake, &gateway.config.controlClients, false, &gateway.state);
    gateway.lastLeftOff = 0;
    memset(&gateway.counters, 0, sizeof gateway.counters);
}

// Logs a warning when even the longest reply (every connection up) does not fit in a datagram.
void warnIfTooLong(void) {
    ConnectionView views[MAX_CONNECTIONS];
    int count = gateway.state.connectionCount;
    memcpy(views, gateway.state.connections, sizeof views[0] * (size_t)count);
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

// Switches to next, a configuration checked whole: connections are matched by name and keep
// their run-time state (a running command goes on under the new settings of its connection);
// removed ones have their commands stopped; added ones are looked at by the next refresh. The
// client lists, rate settings and refusal log limits apply at once, the rate buckets are kept.
// Listen addresses and the user are those of the start (the caller has put them into next).
void switchConfiguration(ServiceConfig *next, int64_t nowMs) {
    int added = 0, removed = 0;
    configuredSwitch(&gateway.configured, gateway.config.connections, next->connections, nowMs,
                     &added, &removed);
    gateway.config = *next;
    gateway.state.statusClients = gateway.config.statusClients;
    gateway.state.controlClients = gateway.config.controlClients;
    gateway.state.rateSettings = gateway.config.rate;
    gateway.refusals.windowMs = gateway.config.logWindowMs;
    gateway.refusals.linesPerWindow = gateway.config.logLinesPerWindow;
    gateway.state.connectionCount = configuredSetViews(
        &gateway.configured, gateway.config.connections, gateway.state.connections);
    wakeServiceSetUp(&gateway.config.wake, &gateway.config.controlClients, true, &gateway.state);
    // The in-kernel source filters follow the new status_clients. A filter that cannot be
    // replaced keeps the old one, which the service's own access check still narrows.
    for (int fd : gateway.sockets) {
        if (installSourceFilter(fd, &gateway.config) != 0)
            logLine("cannot replace the kernel filter of a socket: %s; the old one stays",
                    strerror(errno));
    }
    logLine("reloaded the configuration: %d connections (%d added, %d removed), %d hosts to wake",
            gateway.state.connectionCount, added, removed, wakeHostCount());
    for (int i = 0; i < gateway.state.connectionCount; i++) {
        char name[LOG_QUOTED_SIZE];
        logLine("connection %s", quotedName(i, name, sizeof name));
    }
    warnIfTooLong();
    refreshViews(nowMs);
}

} // namespace

int runSimulated(const Options &options) {
    gateway.backend = BACKEND_SIMULATED;
    serviceConfigDefault(&gateway.config);
    if (!options.listen.empty()) {
        gateway.config.listen.clear();
        for (const std::string &text : options.listen) {
            struct in_addr a;
            if (inet_pton(AF_INET, text.c_str(), &a) != 1) {
                logLine("--listen %s: not an IPv4 address", text.c_str());
                return 2;
            }
            gateway.config.listen.push_back(a);
        }
    }
    if (applyCommonOptions(options, &gateway.config) != 0)
        return 2;
    gateway.user = options.user;
    // Simulated connections run no commands: as root without --user it only warns.
    gateway.allowRoot = true;
    simInit(&gateway.sim, (int64_t)(options.dialSeconds * 1000.0),
            (int64_t)(options.hangupSeconds * 1000.0));
    std::vector<std::string> names = options.connections;
    if (names.empty())
        for (int k = 0; k < SIM_DEFAULT_COUNT; k++)
            names.push_back(SIM_DEFAULT_NAMES[k]);
    setUpState();
    for (const std::string &name : names) {
        ConnectionView *v = &gateway.state.connections[gateway.state.connectionCount];
        const char *problem = "";
        if (!checkConnectionName(name.data(), name.size(), v->wireName, &problem)) {
            logLine("--connection '%s': the name %s", name.c_str(), problem);
            return 2;
        }
        for (int k = 0; k < gateway.state.connectionCount; k++) {
            if (strcmp(gateway.state.connections[k].wireName, v->wireName) == 0) {
                logLine("--connection '%s' is given twice", name.c_str());
                return 2;
            }
        }
        if (simAdd(&gateway.sim, name.c_str()) != 0) {
            logLine("too many connections (at most %d)", MAX_CONNECTIONS);
            return 2;
        }
        v->wireLength = strlen(v->wireName);
        gateway.state.connectionCount++;
    }
    for (const std::string &name : options.failDial) {
        bool found = false;
        for (int k = 0; k < gateway.sim.count; k++) {
            if (name == gateway.sim.connections[k].name) {
                gateway.sim.connections[k].failDial = true;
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

void reloadConfiguration(int64_t nowMs) {
    if (gateway.backend == BACKEND_SIMULATED) {
        logLine("SIGHUP: simulated connections have no configuration to reload; nothing changed");
        return;
    }
    const char *path = gateway.options.configPath.c_str();
    logLine("SIGHUP: reloading %s", path);
    ServiceConfig next;
    std::vector<std::string> errors, warnings;
    if (loadServiceConfig(path, &next, &errors) == 0) {
        checkServiceConfig(path, next, gateway.allowRoot, false, &errors, &warnings);
        if (applyCommonOptions(gateway.options, &next) != 0)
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
    bool sameListen = next.listen.size() == gateway.config.listen.size();
    for (size_t k = 0; sameListen && k < next.listen.size(); k++)
        sameListen = next.listen[k].s_addr == gateway.config.listen[k].s_addr;
    if (!sameListen) {
        logLine("reload: listen changed; it takes effect at a restart, until then the addresses "
                "of the start are served");
        next.listen = gateway.config.listen;
        next.listenLines = gateway.config.listenLines;
    }
    if (next.user != gateway.config.user) {
        logLine("reload: user changed; it takes effect at a restart, until then the service "
                "stays uid %d",
                (int)getuid());
        next.user = gateway.config.user;
    }
    switchConfiguration(&next, nowMs);
}

int runConfigured(const Options &options) {
    gateway.backend = BACKEND_CONFIGURED;
    gateway.options = options;
    std::vector<std::string> errors, warnings;
    const char *path = options.configPath.c_str();
    if (loadServiceConfig(path, &gateway.config, &errors) == 0)
        checkServiceConfig(path, gateway.config, options.allowRoot, options.checkOnly, &errors,
                           &warnings);
    for (const std::string &w : gateway.config.warnings)
        warnings.push_back(w);
    if (!errors.empty()) {
        for (const std::string &e : errors)
            fprintf(stderr, "linklampd: %s\n", e.c_str());
        fprintf(stderr, "linklampd: not starting: %zu problem%s in the configuration\n",
                errors.size(), errors.size() == 1 ? "" : "s");
        return 1;
    }
    checkWakeMachine(path, &gateway.config.wake, &warnings);
    if (options.checkOnly) {
        for (const std::string &w : warnings)
            fprintf(stderr, "linklampd: warning: %s\n", w.c_str());
        printf("%s: configuration OK, %zu connections, %zu hosts to wake\n", path,
               gateway.config.connections.size(), gateway.config.wake.hosts.size());
        return 0;
    }
    for (const std::string &w : warnings)
        logLine("warning: %s", w.c_str());
    if (applyCommonOptions(options, &gateway.config) != 0)
        return 2;
    gateway.user = gateway.config.user;
    setUpState();
    configuredInit(&gateway.configured, gateway.config.connections.size());
    gateway.state.connectionCount = configuredSetViews(
        &gateway.configured, gateway.config.connections, gateway.state.connections);
    warnIfTooLong();
    std::string mode = "configuration " + options.configPath;
    return serve(mode.c_str());
}
