// tests/support/test_state.h: puts the shared state back to its start-up values between tests.
#pragma once

// Zeroes every field of monitor as at process start, keeps (or first creates) the lock and the
// semaphore, drains the semaphore, sets the 10-second interval and clears all recordings.
void resetMonitorForTest(void);
