// linklampd/daemon.h: the status service's main loop, over simulated or configured connections.
#pragma once

#include "linklampd/options.h"

// Serves simulated connections with the settings of the command line until SIGTERM or SIGINT.
// Returns the exit code. Main thread.
int runSimulated(const Options &options);

// Reads and checks the configuration file (refusing to start on any problem), then serves its
// connections until SIGTERM or SIGINT, reloading the file on SIGHUP; with --check-config only
// makes the checks and reports. Returns the exit code.
int runConfigured(const Options &options);
