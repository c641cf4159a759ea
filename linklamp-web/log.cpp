// linklamp-web/log.cpp: the one log sink of linklamp-web (standard error; the journal keeps it):
// every line, libmicrohttpd's included, and the throttle of those a client causes at will.
#include "linklamp-web/log.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>

namespace {

// Writes prefix and the formatted line, its line feeds at the end left out when trim, bytes
// outside printable ASCII as \xHH; with the count of those left out when more is not 0.
__attribute__((format(printf, 2, 0))) void writeLine(const char *prefix, const char *format,
                                                     va_list args, bool trim, uint64_t more) {
    char text[WEB_LOG_LINE_MAX];
    int n = snprintf(text, sizeof text, "%s", prefix);
    if (n < 0 || (size_t)n >= sizeof text)
        n = 0;
    vsnprintf(text + n, sizeof text - (size_t)n, format, args);
    size_t length = strlen(text);
    while (trim && length > 0 && text[length - 1] == '\n')
        text[--length] = '\0';
    // Bytes from clients are shown as \xHH, so that nobody can forge a log line.
    std::string out;
    for (const unsigned char *p = (const unsigned char *)text; *p != '\0'; p++) {
        if (*p < 0x20 || *p >= 0x7F) {
            char hex[5];
            snprintf(hex, sizeof hex, "\\x%02x", *p);
            out += hex;
        } else {
            out += (char)*p;
        }
    }
    if (more > 0) {
        char count[96];
        snprintf(count, sizeof count, " (and %llu more like it since the last such line)",
                 (unsigned long long)more);
        out += count;
    }
    fprintf(stderr, "%s\n", out.c_str());
}

} // namespace

int64_t webClockMs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

void webLog(const char *format, ...) {
    va_list args;
    va_start(args, format);
    writeLine("", format, args, false, 0);
    va_end(args);
}

void webLogAtWill(const char *format, ...) {
    uint64_t count = logThrottle(format, webClockMs());
    if (count == 0)
        return;
    va_list args;
    va_start(args, format);
    writeLine("", format, args, false, count - 1);
    va_end(args);
}

void webLogFromLibrary(void *, const char *format, va_list args) {
    uint64_t count = logThrottle(format, webClockMs());
    if (count == 0)
        return;
    writeLine("libmicrohttpd: ", format, args, true, count - 1);
}
