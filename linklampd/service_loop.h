// linklampd/service_loop.h: the service's loop, which receives requests, decides on them, has
// them carried out, answers, and looks after timers and signals.
#pragma once

#include <stdint.h>

// Stop on SIGTERM and SIGINT, log the counters on SIGUSR1, reload on SIGHUP, ignore SIGPIPE.
// Main thread.
void installSignals(void);

// Logs "ready" and serves the open sockets from nowMs until a stop signal, then logs the
// counters and closes the sockets. Returns the exit code.
int serveLoop(int64_t nowMs);
