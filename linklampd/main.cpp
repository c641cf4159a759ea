// linklampd/main.cpp: entry of linklampd, the gateway status service.
#include "linklampd/service_loop.h"
#include "linklampd/clock.h"
#include "linklampd/options.h"
#include "linklampd/reload_request.h"
#include "linklampd/startup.h"

// Ends at once with the exit code of a finished command line or with the result of a reload
// request; otherwise it installs the signals, starts the chosen mode and enters the serving loop
// only if that start returned a negative code.
int main(int argc, char **argv) {
    Options options;
    int code = parseOptions(argc, argv, &options);
    if (code >= 0)
        return code;
    if (options.mode == MODE_RELOAD)
        return requestReload((pid_t)options.reloadPid);
    installSignals();
    switch (options.mode) {
    case MODE_SIMULATE:
        code = startSimulated(options);
        break;
    case MODE_CONFIG:
        code = startConfigured(options);
        break;
    case MODE_NONE:
    case MODE_RELOAD:
        code = 2;
        break;
    }
    return code >= 0 ? code : serveLoop(monotonicMs());
}
