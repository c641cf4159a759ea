// app/text_format_posix.cpp: bounded formatting over the C library's vsnprintf.
#include "app/text_format.h"

#include <stdio.h>

int formatTextV(char *out, size_t size, const char *format, va_list args) {
    int n = vsnprintf(out, size, format, args);
    if (n < 0) {
        out[0] = '\0';
        return -1;
    }
    return (size_t)n < size ? n : (int)size - 1;
}
