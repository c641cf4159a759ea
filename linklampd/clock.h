// linklampd/clock.h: the service's clock.
#pragma once

#include <stdint.h>

// Monotonic clock in milliseconds.
int64_t monotonicMs(void);
