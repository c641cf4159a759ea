// linklamp-web/log.h: the log of linklamp-web (log.cpp).
#pragma once

#include <stdarg.h>
#include <stdint.h>

// Monotonic clock in milliseconds.
int64_t monotonicMs(void);
// MHD_OPTION_EXTERNAL_LOGGER: libmicrohttpd's messages as log lines, each kind at most once per
// WEB_LOG_EVERY_MS.
__attribute__((format(printf, 2, 0))) void logFromLibrary(void *, const char *format, va_list args);
