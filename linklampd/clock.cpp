// linklampd/clock.cpp: the service's clocks, CLOCK_MONOTONIC (and CLOCK_REALTIME for what is
// shown) in milliseconds.
#include "linklampd/clock.h"

#include <time.h>

int64_t monotonicMs(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

int64_t wallClockMs(void) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}
