// linklampd/history_answers.h: the answers to the usage and history words (net/wire.h), paged
// from what the history store keeps. Main thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "linklampd/history_store.h"
#include "linklampd/request_table.h"

// The answer to USAGE_WORD from store h into out (size bytes, at most RECEIVE_LIMIT used, no
// NUL); name holds the bytes after the word. Returns its length.
size_t formatUsageAnswer(HistoryStore *h, const char *name, size_t nameLength, char *out,
                         size_t size);

// The answer to HISTORY_WORD, the same way.
size_t formatHistoryAnswer(HistoryStore *h, const char *name, size_t nameLength, char *out,
                           size_t size);

// The request table's answers: the above from the service's store (history_service.h), the last
// one kept until the store is written again or another is asked, as the decision asks for each
// answer twice (its size, then the text).
size_t buildUsageAnswer(const DecisionState *state, const Decision *decision, int64_t nowMs,
                        char *out, size_t size);
size_t buildHistoryAnswer(const DecisionState *state, const Decision *decision, int64_t nowMs,
                          char *out, size_t size);
