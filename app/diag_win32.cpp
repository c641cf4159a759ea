// app/diag_win32.cpp: diagnostics of the Windows program: MessageBoxA and OutputDebugStringA.
#include "app/diag.h"

#include <stdarg.h>
#include <stdio.h>
#include <windows.h>

#include "app/text_format.h"

// The three channels, told apart by the one procedure that formats and emits for all of them.
enum Channel { CHANNEL_MESSAGE_BOX, CHANNEL_DEBUGGER, CHANNEL_CONSOLE };

// Formats the text and emits it on channel. Returns the button pressed for the message box
// (shown with an empty text when formatting failed); otherwise the length emitted, or -1 with
// nothing emitted when formatting failed.
static int emit(Channel channel, const char *format, va_list args) {
    static_assert(MB_OKCANCEL + MB_SETFOREGROUND == 0x10001, "message box flags");
    char text[DIAG_TEXT_SIZE];
    int n = formatTextV(text, sizeof text, format, args); // an empty text when it failed
    if (channel == CHANNEL_MESSAGE_BOX)
        return MessageBoxA(NULL, text, "LINKLAMP", MB_OKCANCEL | MB_SETFOREGROUND);
    if (n < 0)
        return -1;
    if (channel == CHANNEL_DEBUGGER) {
        OutputDebugStringA(text);
    } else {
        (void)fwrite(text, 1, (size_t)n, stdout);
        fflush(stdout);
    }
    return n;
}

int showMessage(const char *format, ...) {
    va_list args;
    va_start(args, format);
    int result = emit(CHANNEL_MESSAGE_BOX, format, args);
    va_end(args);
    return result;
}

int debugMessage(const char *format, ...) {
    va_list args;
    va_start(args, format);
    int result = emit(CHANNEL_DEBUGGER, format, args);
    va_end(args);
    return result;
}

int consoleMessage(const char *format, ...) {
    va_list args;
    va_start(args, format);
    int result = emit(CHANNEL_CONSOLE, format, args);
    va_end(args);
    return result;
}
