// linklampd/startup.h: start-up of the service: reading the command line and the configuration
// file, --check-config, opening the sockets, giving up privileges, the first look.
#pragma once

#include <stdint.h>

#include "linklampd/options.h"

// Sets up simulated connections with the settings of the command line, opens the sockets and
// gives up privileges. Returns -1 when the loop is to serve them, or the exit code. Main thread.
int startSimulated(const Options &options);

// Reads and checks the configuration file (refusing to start on any problem), sets up its
// connections, opens the sockets and gives up privileges; with --check-config only makes the
// checks and reports. Returns -1 when the loop is to serve them, or the exit code.
int startConfigured(const Options &options);
