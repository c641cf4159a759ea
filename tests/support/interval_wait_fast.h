// tests/support/interval_wait_fast.h: what the fast interval wait recorded.
#pragma once

#include <stdint.h>
#include <vector>

std::vector<uint32_t> recordedIntervals(void);
void clearRecordedIntervals(void);
