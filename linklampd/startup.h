// linklampd/startup.h: start-up of the service (reading the command line and the configuration
// file, --check-config, opening the sockets, giving up privileges) and the reload of the file.
#pragma once

#include <stdint.h>

#include "linklampd/options.h"

// Serves simulated connections with the settings of the command line until SIGTERM or SIGINT.
// Returns the exit code. Main thread.
int runSimulated(const Options &options);

// Reads and checks the configuration file (refusing to start on any problem), then serves its
// connections until SIGTERM or SIGINT, reloading the file on SIGHUP; with --check-config only
// makes the checks and reports. Returns the exit code.
int runConfigured(const Options &options);

// SIGHUP: reads the file again as the user the service runs as and checks it whole; a good one
// replaces the configuration at once, a bad one is refused with every problem logged. Called by
// the loop.
void reloadConfiguration(int64_t nowMs);
