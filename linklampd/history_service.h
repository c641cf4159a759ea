// linklampd/history_service.h: the service's history store and what feeds it from the loop: a
// sample and a write at each state change and at most once a minute, the cause of each change.
// The writes are the writer thread's (history_writer.h). Main thread.
#pragma once

#include <stdint.h>

#include "linklampd/connection_operation.h"
#include "linklampd/history_store.h"

// The service's store: opened by historyServiceStart, fed by the loop; its db is the loop's
// reading connection (the answers), its generation and writes the writer's as last looked at.
extern HistoryStore history;

// Opens the store in the state directory (--state-dir, else the file's state_directory, else
// $STATE_DIRECTORY that systemd sets for StateDirectory=), or logs one line that nothing is kept,
// and records the first state of every connection ("at start").
void historyServiceStart(int64_t monoMs);

// Looks at the views (service.decision.connections) at monoMs: at a change of up, a sample, the
// change and a write; otherwise a sample and a write once the last is writeEveryMs old. A write
// is handed to the writer thread; this never waits for it.
void historyServiceTick(int64_t monoMs);

// The changes recorded but not yet written (handed to the writer, or held after a write that
// failed), newest first, at most most of them, into changes; their count. Main thread.
int historyUnwritten(const HeldChange **changes, int most);
// A number that changes whenever that set changes (for the answers' cache). Main thread.
uint64_t historyUnwrittenStamp(void);

// Applies the keep settings of a reloaded configuration (the directory needs a restart).
void historyServiceReload(void);

// Takes a last sample, has the writer write it and close, and waits for that.
void historyServiceStop(int64_t monoMs);
