// app/diag_win32.cpp: diagnostics of the Windows program: MessageBoxA and OutputDebugStringA.
#include "app/diag.h"

#include <stdarg.h>
#include <stdio.h>
#include <windows.h>

int showMessage(const char *format, ...) {
    static_assert(MB_OKCANCEL + MB_SETFOREGROUND == 0x10001, "message box flags");
    char text[DIAG_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0)
        text[0] = '\0';
    return MessageBoxA(NULL, text, "LINKLAMP", MB_OKCANCEL | MB_SETFOREGROUND);
}

int debugMessage(const char *format, ...) {
    char text[DIAG_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0)
        return -1;
    text[sizeof text - 1] = '\0';
    OutputDebugStringA(text);
    return n < (int)sizeof text ? n : (int)sizeof text - 1;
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
