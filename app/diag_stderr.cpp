// app/diag_stderr.cpp: the core's diagnostics in the programs without a window (linklampctl,
// linklamp-web): every channel is one line on standard error, named by the program's
// DIAG_PROGRAM, so that standard output carries data only and nothing waits for a user.
#include "app/diag.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

// Formats the text and writes it to standard error as one line "PROGRAM: TEXT", the line
// feeds around it (the socket routines' texts begin and end with one) left off. Returns the
// formatted length, or -1 with nothing written when formatting failed.
LINKLAMP_PRINTF(1, 0)
static int writeLine(const char *format, va_list args) {
    char text[DIAG_TEXT_SIZE];
    int n = vsnprintf(text, sizeof text, format, args);
    if (n < 0)
        return -1;
    const char *start = text;
    while (*start == '\n')
        start++;
    size_t length = strlen(start);
    while (length > 0 && start[length - 1] == '\n')
        length--;
    fprintf(stderr, "%s: %.*s\n", DIAG_PROGRAM, (int)length, start);
    fflush(stderr);
    return n < (int)sizeof text ? n : (int)sizeof text - 1;
}

int showMessage(const char *format, ...) {
    va_list args;
    va_start(args, format);
    int n = writeLine(format, args);
    va_end(args);
    return n < 0 ? -1 : 1; // as if OK were pressed
}

int debugMessage(const char *format, ...) {
    va_list args;
    va_start(args, format);
    int n = writeLine(format, args);
    va_end(args);
    return n;
}

int consoleMessage(const char *format, ...) {
    va_list args;
    va_start(args, format);
    int n = writeLine(format, args);
    va_end(args);
    return n;
}
