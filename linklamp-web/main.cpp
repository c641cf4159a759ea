// linklamp-web/main.cpp: entry of linklamp-web: the configuration, the gateway link's thread, the
// HTTP daemons, and the wait for SIGTERM or SIGINT.
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>

#include <thread>

#include <sodium.h>

#include "app/diag.h"
#include "linklamp-web/history_link.h"
#include "linklamp-web/options.h"
#include "linklamp-web/web.h"

// Raises the soft limit of open files to the hard one: every event stream holds a socket.
static void raiseFileLimit(void) {
    // Best effort: if either call fails, the program goes on with the limit it was given.
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

const char DIAG_PROGRAM[] = "linklamp-web";

int main(int argc, char **argv) {
    WebOptions options;
    int code = parseWebOptions(argc, argv, &options);
    if (code >= 0)
        return code;
    if (options.hashPassword)
        return hashPasswordFromStdin();
    if (sodium_init() < 0) {
        fprintf(stderr, "linklamp-web: libsodium cannot start\n");
        return 1;
    }
    WebConfig &config = web.config;
    if (!options.configPath.empty()) {
        const char *path = options.configPath.c_str();
        int problems = 0;
        if (readWebConfig(path, &config, &problems) != 0) {
            if (options.checkOnly)
                fprintf(stderr,
                        "the configuration has %d problem%s; linklamp-web would not start "
                        "with it\n",
                        problems, problems == 1 ? "" : "s");
            else
                fprintf(stderr, "not starting: %d problem%s in the configuration\n", problems,
                        problems == 1 ? "" : "s");
            return 1;
        }
        warnWebConfigFile(path, config);
        if (options.checkOnly) {
            warnPasswordWithoutTls(config);
            if (options.historyEvery > 0)
                historyRefreshEvery((int)(options.historyEvery * 1000));
            printf("%s: configuration OK, serving %zu address%s\n", path, config.listen.size(),
                   config.listen.size() == 1 ? "" : "es");
            return 0;
        }
    } else {
        webConfigDefault(&config);
    }
    if (!options.gateway.empty())
        config.gateway = options.gateway;
    if (!options.listen.empty()) {
        config.listen.clear();
        for (const std::string &text : options.listen) {
            ListenAddress a;
            if (parseListenAddress(text, &a) != 0) {
                fprintf(stderr, "linklamp-web: --listen %s is not ADDRESS:PORT (IPv4)\n",
                        text.c_str());
                return 2;
            }
            config.listen.push_back(a);
        }
    }
    warnPasswordWithoutTls(config);
    if (options.historyEvery > 0)
        historyRefreshEvery((int)(options.historyEvery * 1000));
    // The signals are taken by sigwait below, on this thread alone.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &signals, NULL);
    raiseFileLimit();

    web.stop = false;
    web.answered = false;
    web.state = "no answer";
    gatewayLinkPrepare();
    if (httpStart() != 0)
        return 1;
    webLog("asking linklampd at %s; %s", config.gateway.c_str(),
           config.passwordHash.empty() ? "no control password" : "control needs the password");
    std::thread link(gatewayLinkMain);
    webNotify("READY=1");
    for (;;) {
        int signal = 0;
        if (sigwait(&signals, &signal) == 0 && signal != SIGPIPE)
            break;
    }
    webLog("stopping");
    webNotify("STOPPING=1");
    {
        std::lock_guard<std::mutex> hold(web.lock);
        web.stop = true;
    }
    web.wake.notify_all();
    link.join();
    httpStop();
    return 0;
}
