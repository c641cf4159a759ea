// tests/unit/diag_win32_test.cpp: the Windows program's own diagnostics (app/diag_win32.cpp), cut
// to their 32,768-byte buffer: what reaches OutputDebugStringA and the console.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include <string>
#include <vector>

#include "app/diag.h"

namespace {

std::vector<std::string> debugTexts;

// OutputDebugStringA tells a debugger by raising DBG_PRINTEXCEPTION_C (its length with the NUL,
// then the text); a vectored handler sees it before OutputDebugStringA's own one takes it.
LONG CALLBACK recordDebugString(EXCEPTION_POINTERS *info) {
    const EXCEPTION_RECORD *r = info->ExceptionRecord;
    if (r->ExceptionCode == DBG_PRINTEXCEPTION_C && r->NumberParameters >= 2)
        debugTexts.push_back((const char *)r->ExceptionInformation[1]);
    return EXCEPTION_CONTINUE_SEARCH;
}

TEST(DiagnosticsWin32, DebugLinesReachTheDebuggerCutToTheirBuffer) {
    PVOID handler = AddVectoredExceptionHandler(1, recordDebugString);
    ASSERT_NE(handler, nullptr);
    debugTexts.clear();
    EXPECT_EQ(debugMessage("poll %d: %s", 7, "no reply"), 16);
    std::string text(DIAG_TEXT_SIZE + 10, 'm');
    EXPECT_EQ(debugMessage("%s", text.c_str()), DIAG_TEXT_SIZE - 1);
    RemoveVectoredExceptionHandler(handler);
    ASSERT_EQ(debugTexts.size(), 2u);
    EXPECT_EQ(debugTexts[0], "poll 7: no reply");
    EXPECT_EQ(debugTexts[1], text.substr(0, DIAG_TEXT_SIZE - 1));
}

// Runs consoleMessage with standard output sent to a file; what the file got.
std::string consoleOutput(const std::string &text, int *result) {
    char folder[MAX_PATH], path[MAX_PATH];
    EXPECT_NE(GetTempPathA(sizeof folder, folder), 0u);
    EXPECT_NE(GetTempFileNameA(folder, "lld", 0, path), 0u);
    fflush(stdout);
    int saved = _dup(_fileno(stdout));
    int file = _open(path, _O_WRONLY | _O_BINARY | _O_TRUNC);
    EXPECT_GE(file, 0);
    _dup2(file, _fileno(stdout));
    _close(file);
    *result = consoleMessage("%s", text.c_str());
    fflush(stdout);
    _dup2(saved, _fileno(stdout));
    _close(saved);
    std::string got;
    FILE *in = fopen(path, "rb");
    if (in != nullptr) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, in)) > 0)
            got.append(buffer, n);
        fclose(in);
    }
    DeleteFileA(path);
    return got;
}

TEST(DiagnosticsWin32, ConsoleTextsAreWrittenCutToTheirBuffer) {
    int result = 0;
    EXPECT_EQ(consoleOutput("sockio: can't get echo service entry", &result),
              "sockio: can't get echo service entry");
    EXPECT_EQ(result, 36);
    std::string text(DIAG_TEXT_SIZE + 10, 'c');
    EXPECT_EQ(consoleOutput(text, &result), text.substr(0, DIAG_TEXT_SIZE - 1));
    EXPECT_EQ(result, DIAG_TEXT_SIZE - 1);
}

} // namespace
