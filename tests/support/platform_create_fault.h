// tests/support/platform_create_fault.h: a platform layer for one thread whose creates can be
// made to fail, for the tests of the start-up step.
#pragma once

// Which create fails from now on: none, the lock's or the semaphore's.
enum CreateFault { FAULT_NONE = 0, FAULT_LOCK = 1, FAULT_SEMAPHORE = 2 };

// Sets the failing create and clears the counts of create calls.
void setCreateFault(CreateFault fault);

// Calls of lockCreate and semaphoreCreate since the last setCreateFault.
int lockCreateCalls(void);
int semaphoreCreateCalls(void);
