// app/text_format_win32.cpp: bounded formatting over msvcrt's _vsnprintf, whose printf is
// part of Windows (the MinGW runtime's own printf would be linked into the program).
#include "app/text_format.h"

#include <stdio.h>

int formatTextV(char *out, size_t size, const char *format, va_list args) {
    // _vsnprintf writes at most count characters. When the text is longer it returns -1, and
    // when it is exactly count characters long it returns count; in both cases it writes no
    // terminator. So it gets one byte less than the capacity, and a text that reached that
    // limit is terminated here: the result is the same cut as vsnprintf's. The program's
    // formats (%s, %d, %X with widths) cannot fail there otherwise, so -1 always means cut.
    int n = _vsnprintf(out, size - 1, format, args);
    if (n < 0 || (size_t)n >= size - 1) {
        out[size - 1] = '\0';
        return (int)size - 1;
    }
    return n;
}
