// app/diag_posix.cpp: diagnostics of the gateway service: messages and debugger lines on standard
// error without blocking, the socket routines' lines on standard output.
#include "app/diag.h"

#include <stdarg.h>
#include <stdio.h>

// Writes prefix and the formatted text as one line to standard error; returns the text's length.
LINKLAMP_PRINTF(2, 0)
static int writeDiagnostic(const char *prefix, const char *format, va_list args) {
    char text[DIAG_TEXT_SIZE];
    int n = vsnprintf(text, sizeof text, format, args);
    if (n < 0)
        return -1;
    fprintf(stderr, "%s%s\n", prefix, text);
    return n < (int)sizeof text ? n : (int)sizeof text - 1;
}

int showMessage(const char *format, ...) {
    va_list args;
    va_start(args, format);
    int n = writeDiagnostic("LINKLAMP: ", format, args);
    va_end(args);
    return n < 0 ? -1 : 1; // as if OK were pressed
}

int debugMessage(const char *format, ...) {
    va_list args;
    va_start(args, format);
    int n = writeDiagnostic("", format, args);
    va_end(args);
    return n;
}

int consoleMessage(const char *format, ...) {
    char text[DIAG_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0)
        return -1;
    fputs(text, stdout);
    fflush(stdout);
    return n < (int)sizeof text ? n : (int)sizeof text - 1;
}
