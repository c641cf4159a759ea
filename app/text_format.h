// app/text_format.h: bounded formatting, the way the core and the Windows program format texts.
// formatTextV has one implementation per platform, chosen by the build: text_format_win32.cpp
// over the system C runtime's (msvcrt's) _vsnprintf, text_format_posix.cpp over the C library's
// vsnprintf; formatText (text_format.cpp) passes its arguments to it.
#pragma once

#include <stdarg.h>
#include <stddef.h>

// On Windows the "printf" format checks are those of the system C runtime's formats.
#if defined(__GNUC__)
#define TEXT_FORMAT_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define TEXT_FORMAT_PRINTF(f, a)
#endif

// Formats into out (size bytes, at least 1), cutting the text to size - 1 characters; out is
// always terminated. Returns the length kept (0 to size - 1), or -1 when formatting failed; out
// then holds an empty text.
int formatTextV(char *out, size_t size, const char *format, va_list args) TEXT_FORMAT_PRINTF(3, 0);
int formatText(char *out, size_t size, const char *format, ...) TEXT_FORMAT_PRINTF(3, 4);
