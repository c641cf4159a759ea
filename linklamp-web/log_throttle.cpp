// linklamp-web/log_throttle.cpp: keeps lines that anyone on the network can cause once per
// connection (libmicrohttpd's messages about dropped connections and departed streams) from
// flooding the log: each kind is written at most once per WEB_LOG_EVERY_MS, with its count.
#include <string.h>

#include <mutex>

#include "linklamp-web/log.h"

namespace {

enum { KINDS_MAX = 32 };

// One kind of line: its format, when one was last written, and how many came since.
struct Kind {
    const char *format; // NULL: a free place
    int64_t writtenMs;
    uint64_t since;
};

std::mutex kindsLock; // its own: the library logs from inside calls made under web.lock
Kind kinds[KINDS_MAX];

} // namespace

uint64_t logThrottle(const char *format, int64_t nowMs) {
    std::lock_guard<std::mutex> hold(kindsLock);
    Kind *k = NULL;
    Kind *oldest = &kinds[0];
    for (Kind &each : kinds) {
        if (each.format != NULL && strcmp(each.format, format) == 0) {
            k = &each;
            break;
        }
        if (each.format == NULL || (oldest->format != NULL && each.writtenMs < oldest->writtenMs))
            oldest = &each;
    }
    if (k == NULL) {
        // A new kind takes a free place, or the one written longest ago (its count is lost).
        k = oldest;
        k->format = format;
        k->since = 0;
        k->writtenMs = nowMs - WEB_LOG_EVERY_MS;
    }
    k->since++;
    if (nowMs - k->writtenMs < WEB_LOG_EVERY_MS)
        return 0;
    uint64_t count = k->since;
    k->since = 0;
    k->writtenMs = nowMs;
    return count;
}
