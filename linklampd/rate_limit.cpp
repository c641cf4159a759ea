// linklampd/rate_limit.cpp: per-source token buckets and reply credit in a fixed table, and the
// global reply budget.
#include "linklampd/rate_limit.h"

#include <string.h>

// Decides for each request whether its source may be answered and whether the reply's bytes may be
// spent. rateCheckBytes finds or makes the source's entry, refills its bucket by the time passed,
// and either takes a token or adds to the entry's reply credit. After a pass over the limit,
// rateTakeShare draws on that credit, while rateTakeBudget draws on the sum shared by all sources.
// The state lives in the caller's RateTable and is not locked, so calls on one table must not
// overlap.
void rateSettingsDefault(RateSettings *settings) {
    settings->perSecond = 5.0;
    settings->burst = 20.0;
    settings->answerEvery = 4;
    settings->replyBudget = REPLY_BUDGET_DEFAULT;
}

void rateTableClear(RateTable *table) {
    // Only the entries in use are written: the pages of entries that no source reached stay
    // untouched, so that a table in static storage becomes resident as sources arrive, not
    // all of it at start-up.
    for (RateEntry &e : table->entries)
        if (e.used)
            memset(&e, 0, sizeof e);
    table->budgetBytes = 0.0;
    table->budgetMs = 0;
    table->budgetStarted = false;
}

static uint32_t bucketSlotOf(uint32_t address) {
    uint32_t h = address * 2654435761u; // Knuth's multiplicative hash
    return (h ^ (h >> 16)) % RATE_TABLE_SIZE;
}

// The entry of address, made (full bucket) when it has none.
static RateEntry *findEntry(RateTable *table, const RateSettings *settings, uint32_t address,
                            int64_t nowMs) {
    uint32_t start = bucketSlotOf(address);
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
    oldest->credit = 0.0;
    return oldest;
}

RateVerdict rateCheck(RateTable *table, const RateSettings *settings, uint32_t address,
                      int64_t nowMs) {
    // Zero bytes earn no credit, so this call adds nothing that rateTakeShare could draw on.
    return rateCheckBytes(table, settings, address, 0, nowMs);
}

RateVerdict rateCheckBytes(RateTable *table, const RateSettings *settings, uint32_t address,
                           size_t requestBytes, int64_t nowMs) {
    RateEntry *e = findEntry(table, settings, address, nowMs);
    if (nowMs > e->lastMs) {
        // Fractions of a token are kept: at 5 per second, 300 ms add 1.5. A clock that stands
        // still or steps back adds nothing.
        e->tokens += (double)(nowMs - e->lastMs) * settings->perSecond / 1000.0;
        if (e->tokens > settings->burst)
            e->tokens = settings->burst;
        e->lastMs = nowMs;
    }
    if (e->tokens >= 1.0) {
        e->tokens -= 1.0;
        e->overCount = 0;
        e->credit = 0.0;
        return RATE_PASS;
    }
    // Dropped requests earn credit too. With 60-byte requests each adds 600, so the third reaches
    // the cap of 1400, and with answerEvery at 4 the fourth passes.
    e->credit += (double)requestBytes * AMPLIFICATION_FACTOR;
    if (e->credit > SHARE_CREDIT_CAP)
        e->credit = SHARE_CREDIT_CAP;
    e->overCount++;
    if (settings->answerEvery > 0 && e->overCount % settings->answerEvery == 0)
        return RATE_PASS_OVER_LIMIT;
    return RATE_DROP;
}

bool rateTakeShare(RateTable *table, uint32_t address, size_t replyBytes) {
    uint32_t start = bucketSlotOf(address);
    for (uint32_t k = 0; k < RATE_PROBE_LENGTH; k++) {
        RateEntry *e = &table->entries[(start + k) % RATE_TABLE_SIZE];
        if (!e->used || e->address != address)
            continue;
        if (e->credit < (double)replyBytes)
            return false;
        e->credit -= (double)replyBytes;
        return true;
    }
    return false;
}

bool rateTakeBudget(RateTable *table, const RateSettings *settings, size_t replyBytes,
                    int64_t nowMs) {
    if (!table->budgetStarted) {
        table->budgetStarted = true;
        table->budgetBytes = settings->replyBudget;
        table->budgetMs = nowMs;
    } else if (nowMs > table->budgetMs) {
        table->budgetBytes += (double)(nowMs - table->budgetMs) * settings->replyBudget / 1000.0;
        if (table->budgetBytes > settings->replyBudget)
            table->budgetBytes = settings->replyBudget;
        table->budgetMs = nowMs;
    }
    if (table->budgetBytes < (double)replyBytes)
        return false;
    table->budgetBytes -= (double)replyBytes;
    return true;
}
