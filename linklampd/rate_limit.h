// linklampd/rate_limit.h: a token bucket per client address, a share of reply bytes per source
// past its bucket, and one reply budget in bytes for all sources together. Past its bucket a
// source is still answered now and then, so that a flood carrying a real client's address slows
// that client down but never silences it, but never with more than AMPLIFICATION_FACTOR times
// the bytes it sent.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum {
    RATE_TABLE_SIZE = 4096,
    RATE_PROBE_LENGTH = 8,
    AMPLIFICATION_FACTOR = 10, // past its bucket, reply bytes per byte a source sent
    SHARE_CREDIT_CAP = 1400    // the most reply bytes a source can save up: one whole reply
};

// The default global reply budget: 1,000 replies of the largest size (1400 bytes) a second, ten
// times what 1,000 clients polling every 10 s with the largest reply draw (140,000 bytes/s).
#define REPLY_BUDGET_DEFAULT 1400000.0

struct RateSettings {
    double perSecond;     // tokens added per second
    double burst;         // bucket size, at least 1
    uint32_t answerEvery; // over the limit, every answerEvery-th request still passes; 0: none
    double replyBudget;   // reply bytes per second for all sources together (a second's worth
                          // can be spent at once); at least 1000 (the file's and the option's
                          // least), unused by the wake rates
};

struct RateEntry {
    uint32_t address; // network order
    bool used;
    double tokens;
    int64_t lastMs;
    uint32_t overCount; // requests over the limit since the bucket last had a token
    double credit;      // reply bytes it may still draw while over the limit
};

// Open addressing over a fixed table; when a probe run is full its least recently seen entry
// is reused. The global reply budget lives beside it.
struct RateTable {
    RateEntry entries[RATE_TABLE_SIZE];
    double budgetBytes; // what is left of the global reply budget
    int64_t budgetMs;   // when it was last filled up
    bool budgetStarted;
};

enum RateVerdict { RATE_PASS = 0, RATE_PASS_OVER_LIMIT = 1, RATE_DROP = 2 };

// The default: 5 requests a second, bursts of 20, one in four answered past that, the default
// reply budget.
void rateSettingsDefault(RateSettings *settings);

// Empties a table that is in static storage (all zero at start) or was emptied before.
void rateTableClear(RateTable *table);

// Takes a token for a request from address at nowMs (monotonic). RATE_PASS with a token,
// RATE_PASS_OVER_LIMIT for the answerEvery-th request without one, RATE_DROP otherwise.
RateVerdict rateCheck(RateTable *table, const RateSettings *settings, uint32_t address,
                      int64_t nowMs);

// The same, for a datagram of requestBytes bytes: past the bucket, each adds
// AMPLIFICATION_FACTOR times its size to the source's reply credit (at most SHARE_CREDIT_CAP).
RateVerdict rateCheckBytes(RateTable *table, const RateSettings *settings, uint32_t address,
                           size_t requestBytes, int64_t nowMs);

// For an answer past the bucket (RATE_PASS_OVER_LIMIT of the same address just before): takes
// replyBytes from the source's credit and returns true, or returns false and takes nothing when
// the credit is short, so that over any stretch of time past its burst a source draws at most
// AMPLIFICATION_FACTOR times the bytes it sent (and the one reply it may have saved up).
bool rateTakeShare(RateTable *table, uint32_t address, size_t replyBytes);

// Takes replyBytes from the global reply budget at nowMs: true, or false and nothing taken when
// what is left would not cover the whole reply. Always true when settings have no budget.
bool rateTakeBudget(RateTable *table, const RateSettings *settings, size_t replyBytes,
                    int64_t nowMs);
