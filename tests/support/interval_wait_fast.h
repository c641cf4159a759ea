// tests/support/interval_wait_fast.h: controls and records of the fast interval wait.
#pragma once

#include <functional>
#include <stdint.h>
#include <vector>

// The intervals the poller asked to wait, in order.
std::vector<uint32_t> recordedIntervals(void);
// Forgets the intervals, the stop budget and the action.
void clearRecordedIntervals(void);
// Lets the poller run `waits` more interval waits; the last of them sets stopRequested, as a stop
// request that arrived during that wait would. 0 means no limit.
void stopPollerAfterWaits(int waits);
// Runs action(n) at the start of the n-th wait (counted from 1): what a user does meanwhile.
void setIntervalWaitAction(std::function<void(int)> action);
