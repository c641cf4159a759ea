// linklampd/refusal_log.cpp: refusal counts, single lines up to a budget, then summaries.
#include "linklampd/refusal_log.h"

#include <stdio.h>
#include <string.h>

#include "linklampd/daemon_log.h"

void refusalLogStart(RefusalLog *log, int64_t windowMs, int linesPerWindow, int64_t nowMs) {
    memset(log, 0, sizeof *log);
    log->windowMs = windowMs;
    log->linesPerWindow = linesPerWindow;
    log->windowStartMs = nowMs;
}

bool refusalCount(RefusalLog *log, Refusal refusal, MalformedKind malformed, const char *source,
                  int64_t nowMs) {
    refusalLogTick(log, nowMs);
    log->total.refusals[refusal]++;
    log->total.malformed[malformed]++;
    if (log->linesInWindow < log->linesPerWindow) {
        log->linesInWindow++;
        return true;
    }
    log->unlogged.refusals[refusal]++;
    log->unlogged.malformed[malformed]++;
    snprintf(log->lastUnloggedSource, sizeof log->lastUnloggedSource, "%s", source);
    return false;
}

static bool anyCount(const RefusalCounts *counts) {
    for (int i = 1; i < REFUSAL_KIND_COUNT; i++)
        if (counts->refusals[i] != 0)
            return true;
    return false;
}

void refusalLogTick(RefusalLog *log, int64_t nowMs) {
    if (nowMs - log->windowStartMs < log->windowMs)
        return;
    if (anyCount(&log->unlogged)) {
        char text[512];
        logLine("refused in the last %lld s beyond the lines above: %s; last from %s",
                (long long)((nowMs - log->windowStartMs) / 1000),
                formatRefusalCounts(&log->unlogged, text, sizeof text), log->lastUnloggedSource);
    }
    memset(&log->unlogged, 0, sizeof log->unlogged);
    log->linesInWindow = 0;
    log->windowStartMs = nowMs;
}

const char *formatRefusalCounts(const RefusalCounts *counts, char *out, size_t size) {
    size_t used = 0;
    out[0] = '\0';
    for (int i = 1; i < REFUSAL_KIND_COUNT && used < size; i++) {
        if (counts->refusals[i] == 0)
            continue;
        int n = snprintf(out + used, size - used, "%s%s %llu", used > 0 ? ", " : "",
                         refusalName((Refusal)i), (unsigned long long)counts->refusals[i]);
        if (n < 0)
            break;
        used += (size_t)n;
        if (i != REFUSAL_MALFORMED || used >= size)
            continue;
        const char *open = " (";
        for (int k = 1; k < MALFORMED_KIND_COUNT && used < size; k++) {
            if (counts->malformed[k] == 0)
                continue;
            n = snprintf(out + used, size - used, "%s%s %llu", open,
                         malformedName((MalformedKind)k), (unsigned long long)counts->malformed[k]);
            if (n < 0)
                break;
            used += (size_t)n;
            open = ", ";
        }
        if (open[0] == ',' && used < size)
            used += (size_t)snprintf(out + used, size - used, ")");
    }
    if (used == 0)
        snprintf(out, size, "none");
    if (used >= size)
        out[size - 1] = '\0';
    return out;
}
