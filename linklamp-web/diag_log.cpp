// linklamp-web/diag_log.cpp: the core's diagnostics in linklamp-web (the socket routines' failure
// lines of the gateway link): every channel is one line on standard error, which the journal
// keeps; nothing waits for a user.
#include "app/diag.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

// Writes the formatted text as one line "linklamp-web: gateway link: TEXT", without the line
// feeds the socket routines put around their texts. Returns the formatted length, or -1.
LINKLAMP_PRINTF(1, 0)
static int logDiagnostic(const char *format, va_list args) {
    char text[DIAG_TEXT_SIZE];
    int n = vsnprintf(text, sizeof text, format, args);
    if (n < 0)
        return -1;
    size_t start = strspn(text, "\n");
    size_t length = strlen(text + start);
    while (length > 0 && text[start + length - 1] == '\n')
        length--;
    fprintf(stderr, "linklamp-web: gateway link: %.*s\n", (int)length, text + start);
    return n < (int)sizeof text ? n : (int)sizeof text - 1;
}

int showMessage(const char *format, ...) {
    va_list args;
    va_start(args, format);
    int n = logDiagnostic(format, args);
    va_end(args);
    return n < 0 ? -1 : 1; // as if OK were pressed
}

int debugMessage(const char *format, ...) {
    va_list args;
    va_start(args, format);
    int n = logDiagnostic(format, args);
    va_end(args);
    return n;
}

int consoleMessage(const char *format, ...) {
    va_list args;
    va_start(args, format);
    int n = logDiagnostic(format, args);
    va_end(args);
    return n;
}
