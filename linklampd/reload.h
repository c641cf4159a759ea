// linklampd/reload.h: a configuration applied to the running service: the command line's
// settings over the file's, the decision's lists and rates, and the reload of the file on
// SIGHUP, which the loop calls. Main thread.
#pragma once

#include <stdint.h>

#include "linklampd/config_file.h"
#include "linklampd/options.h"
#include "linklampd/reload_request.h"

// Applies the command line's client lists and rate settings over those of config. Returns 0, or
// -1 after logging a list entry that is not a network.
int applyCommandLine(const Options &options, ServiceConfig *config);

// Gives the decision the lists, rates and hosts of the service's configuration; with keepState
// (a reload) the rate buckets and the wakes being sent stay, and the refusal log's limits
// change; without (the start) the buckets and counters start empty.
void applyConfiguration(bool keepState);

// Brings the views up to date and logs a warning when even the longest reply (every connection
// up) does not fit in a datagram.
void checkReplyFits(void);

// SIGHUP: reads the file again as the user the service runs as and checks it whole; a good one
// replaces the configuration at once (connections matched by name keep their run-time state),
// a bad one is refused with every problem logged. The caller brings the views up to date after.
// Returns the outcome (RELOAD_NEEDS_RESTART when listen or user changed: the rest applies).
ReloadOutcome reloadConfiguration(int64_t nowMs);
