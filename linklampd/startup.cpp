// linklampd/startup.cpp: start-up of the service, from the command line and the configuration
// file to the open sockets, the privileges given up and the first look at the connections.
#include "linklampd/startup.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "linklampd/clock.h"
#include "linklampd/config_file.h"
#include "linklampd/machine_checks.h"
#include "linklampd/configured_connections.h"
#include "linklampd/listen_addresses.h"
#include "linklampd/service.h"
#include "linklampd/reload.h"
#include "linklampd/service_log.h"
#include "linklampd/privileges.h"
#include "linklampd/request_decision.h"
#include "linklampd/simulated_connections.h"
#include "linklampd/source_filter.h"
#include "linklampd/source_route.h"
#include "linklampd/udp_endpoint.h"
#include "linklampd/wake_sender.h"

namespace {

// Opens port 7 on every configured address, whether it is this machine's yet or not; -1 after
// logging when one cannot be opened.
int openSockets(PortSharing sharing) {
    // One address that cannot be served ends the whole start: prepare turns the -1 into exit code
    // 1, whatever sockets were opened before it.
    for (const struct in_addr &a : service.config.listen) {
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &a, text, sizeof text);
        int fd = udpEndpointOpen(&a, SERVICE_PORT, sharing);
        if (fd < 0) {
            logLine("cannot serve %s:%d: %s", text, SERVICE_PORT, strerror(errno));
            return -1;
        }
        // Until the push_back at the end of the loop only this function knows fd, so this path has
        // to close it itself.
        if (installSourceFilter(fd, &service.config) != 0) {
            logLine("cannot filter %s:%d in the kernel: %s", text, SERVICE_PORT, strerror(errno));
            close(fd);
            return -1;
        }
        // Adds O_NONBLOCK to the flags the descriptor already has; setting it alone would clear
        // the others.
        int flags = fcntl(fd, F_GETFL);
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        // The kernel grants at most net.core.rmem_max and reports twice what it granted.
        int granted = 0;
        socklen_t size = sizeof granted;
        // Halving undoes the kernel's doubling: with a limit of 212,992 bytes it reports 425,984,
        // and half of that is below the 4,194,304 asked for, so the warning appears. It is only a
        // warning, as the socket works with the smaller queue.
        if (getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &size) == 0 &&
            granted / 2 < UDP_RECEIVE_QUEUE_BYTES)
            logLine("warning: the receive queue of %s:%d holds %d bytes, not the %d asked for; a "
                    "flood can crowd out real requests (raise net.core.rmem_max)",
                    text, SERVICE_PORT, granted / 2, (int)UDP_RECEIVE_QUEUE_BYTES);
        ListenSocket s;
        s.fd = fd;
        s.address = a;
        // Being bound does not mean being served: IP_FREEBIND lets the bind succeed for an address
        // this machine does not have yet.
        s.served = false;
        service.sockets.push_back(s);
    }
    return 0;
}

// Binds, gives up privileges and takes the first look at the connections. Returns -1 to serve,
// or the exit code.
int prepare(const char *modeText, PortSharing sharing) {
    int64_t now = monotonicMs();
    refusalLogStart(&service.refusals, service.config.logWindowMs, service.config.logLinesPerWindow,
                    now);
    if (openSockets(sharing) != 0)
        return 1;
    if (sourceRouteOpen() != 0) {
        logLine("cannot look up routes to check where requests come from (netlink): %s",
                strerror(errno));
        return 1;
    }
    // After the subscription to changes is open, so that none is missed.
    listenAddressesFirstLook();
    char error[512];
    if (dropPrivileges(service.user.c_str(), service.allowRoot, error, sizeof error) != 0) {
        logLine("refusing to run: %s", error);
        return 1;
    }
    service.connections->firstLook(monotonicMs());
    service.connections->updateViews(service.decision.connections,
                                     &service.decision.connectionCount);
    std::string served, awaited;
    listenAddressesDescribe(&served, &awaited);
    if (!awaited.empty())
        awaited = ", awaiting " + awaited + " (not this machine's addresses yet)";
    int count = service.decision.connectionCount;
    logLine("started (%s): %d connection%s, serving %s%s, as uid %d", modeText, count,
            count == 1 ? "" : "s", served.empty() ? "no address yet" : served.c_str(),
            awaited.c_str(), (int)getuid());
    logConnectionLines(service.connections, service.decision.connectionCount);
    return -1;
}

} // namespace

int startSimulated(const Options &options) {
    service.connections = &SIMULATED_CONNECTIONS;
    service.options = options;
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
    if (applyCommandLine(options, &service.config) != 0)
        return 2;
    service.user = options.user;
    // Simulated connections run no commands: as root without --user it only warns.
    service.allowRoot = true;
    simInit(&simulation, (int64_t)(options.dialSeconds * 1000.0),
            (int64_t)(options.hangupSeconds * 1000.0));
    std::vector<std::string> names = options.connections;
    if (names.empty())
        for (int k = 0; k < SIM_DEFAULT_COUNT; k++)
            names.push_back(SIM_DEFAULT_NAMES[k]);
    applyConfiguration(false);
    for (const std::string &name : names) {
        char wire[WIRE_NAME_SIZE];
        const char *problem = "";
        if (!checkConnectionName(name.data(), name.size(), wire, &problem)) {
            logLine("--connection '%s': the name %s", name.c_str(), problem);
            return 2;
        }
        for (int k = 0; k < simulation.count; k++) {
            if (strcmp(simulation.connections[k].wireName, wire) == 0) {
                logLine("--connection '%s' is given twice", name.c_str());
                return 2;
            }
        }
        if (simAdd(&simulation, name.c_str()) != 0) {
            logLine("too many connections (at most %d)", MAX_CONNECTIONS);
            return 2;
        }
    }
    for (const std::string &name : options.failDial) {
        bool found = false;
        for (int k = 0; k < simulation.count; k++) {
            if (name == simulation.connections[k].name) {
                simulation.connections[k].failDial = true;
                found = true;
            }
        }
        if (!found) {
            logLine("--fail-dial '%s': no such connection", name.c_str());
            return 2;
        }
    }
    // --simulate shares its port: the Wake-on-LAN receiver of the tests listens beside it.
    return prepare("simulated connections", PORT_SHARED);
}

int startConfigured(const Options &options) {
    service.connections = &CONFIGURED_CONNECTIONS;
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
            fprintf(stderr, "%s%s\n", logPrefix(), e.c_str());
        if (options.checkOnly)
            fprintf(stderr,
                    "%sthe configuration has %zu problem%s; linklampd would not start "
                    "with it\n",
                    logPrefix(), errors.size(), errors.size() == 1 ? "" : "s");
        else
            fprintf(stderr, "%snot starting: %zu problem%s in the configuration\n", logPrefix(),
                    errors.size(), errors.size() == 1 ? "" : "s");
        return 1;
    }
    checkWakeMachine(path, service.config, options.allowRoot, &warnings);
    if (options.checkOnly) {
        // Under the journal this is the unit's check before a start (ExecStartPre=): the
        // service logs the same warnings as it starts, once.
        if (logPrefix()[0] != '\0')
            for (const std::string &w : warnings)
                fprintf(stderr, "%swarning: %s\n", logPrefix(), w.c_str());
        size_t connections = service.config.connections.size();
        size_t hosts = service.config.wake.hosts.size();
        size_t dropIns = service.config.files.empty() ? 0 : service.config.files.size() - 1;
        std::string read = path;
        if (dropIns > 0)
            read += " and " + std::to_string(dropIns) + " drop-in file" + (dropIns == 1 ? "" : "s");
        printf("%s: configuration OK, %zu connection%s, %zu host%s to wake\n", read.c_str(),
               connections, connections == 1 ? "" : "s", hosts, hosts == 1 ? "" : "s");
        return 0;
    }
    for (const std::string &w : warnings)
        logLine("warning: %s", w.c_str());
    if (applyCommandLine(options, &service.config) != 0)
        return 2;
    service.user = service.config.user;
    applyConfiguration(false);
    configuredSetUp(service.config.connections);
    checkReplyFits();
    std::string mode = "configuration " + options.configPath;
    // The service holds its port alone, so that no other process can take its requests.
    return prepare(mode.c_str(), PORT_EXCLUSIVE);
}
