// linklampd/daemon.h: the status service's main loop, over simulated or configured connections.
#pragma once

#include "linklampd/options.h"

// Serves simulated connections with the settings of the command line until SIGTERM or SIGINT.
// Returns the exit code. Main thread.
int runSimulated(const Options &options);

// Reads the configuration file (refusing to start on any problem), then serves its connections
// until SIGTERM or SIGINT; with --check-config only reports on the file. Returns the exit code.
int runConfigured(const Options &options);
