// tests/support/diag_record.cpp: diagnostics that record their texts, safe on any thread.
#include "tests/support/diag_record.h"

#include "tests/support/test_lock.h"
#include <stdarg.h>
#include <stdio.h>

#include "app/diag.h"

// Formats each diagnostic as printf would and keeps the text in one of two lists, messages for
// showMessage and debugLines for debugMessage, which tests read back as copies. One lock, built on
// first use, guards both lists. consoleMessage stays outside them and writes straight to standard
// output.
static TestLock &diagLock() {
    static TestLock lock;
    return lock;
}
static std::vector<std::string> messages;
static std::vector<std::string> debugLines;

LINKLAMP_PRINTF(2, 0)
static int record(std::vector<std::string> &into, const char *format, va_list args) {
    char text[DIAG_TEXT_SIZE];
    int n = vsnprintf(text, sizeof text, format, args);
    if (n < 0)
        return -1;
    // Taken only after the formatting, which works on this call's own buffer, so the lock covers
    // just the append.
    TestLockHold hold(diagLock());
    into.push_back(text);
    // vsnprintf returns the length before cutting; were DIAG_TEXT_SIZE 10, a text of 25 characters
    // would be stored as 9 and answered as 9.
    return n < (int)sizeof text ? n : (int)sizeof text - 1;
}

int showMessage(const char *format, ...) {
    va_list args;
    va_start(args, format);
    record(messages, format, args);
    va_end(args);
    return 1;
}

int debugMessage(const char *format, ...) {
    va_list args;
    va_start(args, format);
    int n = record(debugLines, format, args);
    va_end(args);
    return n;
}

std::vector<std::string> recordedMessages(void) {
    TestLockHold hold(diagLock());
    return messages;
}

std::vector<std::string> recordedDebugLines(void) {
    TestLockHold hold(diagLock());
    return debugLines;
}

void clearRecordedDiagnostics(void) {
    TestLockHold hold(diagLock());
    messages.clear();
    debugLines.clear();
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
