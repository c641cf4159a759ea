// app/text_format.cpp: the variadic form of the platform's bounded formatting.
#include "app/text_format.h"

int formatText(char *out, size_t size, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int n = formatTextV(out, size, format, args);
    va_end(args);
    return n;
}
