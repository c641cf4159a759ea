// linklampd/rate_limit.cpp: per-source token buckets in a fixed table.
#include "linklampd/rate_limit.h"

#include <string.h>

void rateSettingsDefault(RateSettings *settings) {
    settings->perSecond = 5.0;
    settings->burst = 20.0;
    settings->answerEvery = 4;
}

void rateTableClear(RateTable *table) {
    memset(table, 0, sizeof *table);
}

static uint32_t slotOf(uint32_t address) {
    uint32_t h = address * 2654435761u; // Knuth's multiplicative hash
    return (h ^ (h >> 16)) % RATE_TABLE_SIZE;
}

// The entry of address, made (full bucket) when it has none.
static RateEntry *findEntry(RateTable *table, const RateSettings *settings, uint32_t address,
                            int64_t nowMs) {
    uint32_t start = slotOf(address);
    RateEntry *oldest = NULL;
    for (uint32_t k = 0; k < RATE_PROBE_LENGTH; k++) {
        RateEntry *e = &table->entries[(start + k) % RATE_TABLE_SIZE];
        if (e->used && e->address == address)
            return e;
        if (!e->used) {
            if (oldest == NULL || oldest->used)
                oldest = e;
        } else if (oldest == NULL || (oldest->used && e->lastMs < oldest->lastMs)) {
            oldest = e;
        }
    }
    oldest->used = true;
    oldest->address = address;
    oldest->tokens = settings->burst;
    oldest->lastMs = nowMs;
    oldest->overCount = 0;
    return oldest;
}

RateVerdict rateCheck(RateTable *table, const RateSettings *settings, uint32_t address,
                      int64_t nowMs) {
    RateEntry *e = findEntry(table, settings, address, nowMs);
    if (nowMs > e->lastMs) {
        e->tokens += (double)(nowMs - e->lastMs) * settings->perSecond / 1000.0;
        if (e->tokens > settings->burst)
            e->tokens = settings->burst;
        e->lastMs = nowMs;
    }
    if (e->tokens >= 1.0) {
        e->tokens -= 1.0;
        e->overCount = 0;
        return RATE_PASS;
    }
    e->overCount++;
    if (settings->answerEvery > 0 && e->overCount % settings->answerEvery == 0)
        return RATE_PASS_OVER_LIMIT;
    return RATE_DROP;
}
