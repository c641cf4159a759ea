// app/diag_win32.cpp: diagnostics of the Windows program: MessageBoxA and OutputDebugStringA.
#include "app/diag.h"

#include <stdarg.h>
#include <stdio.h>
#include <windows.h>

#include "app/text_format.h"

int showMessage(const char *format, ...) {
    static_assert(MB_OKCANCEL + MB_SETFOREGROUND == 0x10001, "message box flags");
    char text[DIAG_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    (void)formatTextV(text, sizeof text, format, args); // an empty text when it failed
    va_end(args);
    return MessageBoxA(NULL, text, "LINKLAMP", MB_OKCANCEL | MB_SETFOREGROUND);
}

int debugMessage(const char *format, ...) {
    char text[DIAG_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    int n = formatTextV(text, sizeof text, format, args);
    va_end(args);
    if (n < 0)
        return -1;
    OutputDebugStringA(text);
    return n;
}

int consoleMessage(const char *format, ...) {
    char text[DIAG_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    int n = formatTextV(text, sizeof text, format, args);
    va_end(args);
    if (n < 0)
        return -1;
    (void)fwrite(text, 1, (size_t)n, stdout);
    fflush(stdout);
    return n;
}
