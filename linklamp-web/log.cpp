// linklamp-web/log.cpp: the log of linklamp-web (standard error; the journal keeps it), and
// libmicrohttpd's messages as its lines.
#include "linklamp-web/log.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>

int64_t webClockMs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// libmicrohttpd's own messages, as log lines of this program. Most are caused by a client at will
// (one per dropped connection, departed stream or malformed request), so each kind (its format)
// is written at most once per WEB_LOG_EVERY_MS, with the count of those left out.
__attribute__((format(printf, 2, 0))) void webLogFromLibrary(void *, const char *format,
                                                             va_list args) {
    uint64_t count = logThrottle(format, webClockMs());
    if (count == 0)
        return;
    char text[512];
    vsnprintf(text, sizeof text, format, args);
    size_t n = strlen(text);
    while (n > 0 && text[n - 1] == '\n')
        text[--n] = '\0';
    if (count == 1)
        webLog("libmicrohttpd: %s", text);
    else
        webLog("libmicrohttpd: %s (and %llu more like it since the last such line)", text,
               (unsigned long long)(count - 1));
}

void webLog(const char *format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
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
    fprintf(stderr, "%s\n", out.c_str());
}
