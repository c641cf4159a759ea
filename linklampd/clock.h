// linklampd/clock.h: the service's clock.
#pragma once

#include <stdint.h>

// Monotonic clock in milliseconds.
int64_t monotonicMs(void);

// The wall clock (CLOCK_REALTIME) in milliseconds since the epoch, for what is shown, never for
// a time limit.
int64_t wallClockMs(void);
