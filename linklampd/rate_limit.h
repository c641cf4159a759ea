// linklampd/rate_limit.h: a token bucket per client address. Past its bucket a source is still
// answered now and then, so that a flood carrying a real client's address slows that client
// down but never silences it.
#pragma once

#include <stdint.h>

enum { RATE_TABLE_SIZE = 4096, RATE_PROBE_LENGTH = 8 };

struct RateSettings {
    double perSecond;     // tokens added per second
    double burst;         // bucket size, at least 1
    uint32_t answerEvery; // over the limit, every answerEvery-th request still passes; 0: none
};

struct RateEntry {
    uint32_t address; // network order
    bool used;
    double tokens;
    int64_t lastMs;
    uint32_t overCount; // requests over the limit since the bucket last had a token
};

// Open addressing over a fixed table; when a probe run is full its least recently seen entry
// is reused.
struct RateTable {
    RateEntry entries[RATE_TABLE_SIZE];
};

enum RateVerdict { RATE_PASS = 0, RATE_PASS_OVER_LIMIT = 1, RATE_DROP = 2 };

// The default: 5 requests a second, bursts of 20, one in four answered past that.
void rateSettingsDefault(RateSettings *settings);

// Empties the table.
void rateTableClear(RateTable *table);

// Takes a token for a request from address at nowMs (monotonic). RATE_PASS with a token,
// RATE_PASS_OVER_LIMIT for the answerEvery-th request without one, RATE_DROP otherwise.
RateVerdict rateCheck(RateTable *table, const RateSettings *settings, uint32_t address,
                      int64_t nowMs);
