// tests/soak/soakdriver.cpp: the soak's hands on a running linklamp.exe: timed window calls and
// handle counts.
//
// Runs under Wine beside the program and answers one command a line from standard input (the
// soak orchestrator writes them), until end of input or "quit". Every call into the program goes
// through SendMessageTimeout with a 3-second limit and its time is measured, so that a window
// thread that stops answering shows as "err timeout" with the time it was waited for, never as a
// hanging soak. Answers: "ok MICROS [VALUES]" or "err TEXT [MICROS]"; texts as lower-case hex.
//
// Commands:
//   attach                 find the status window and open its process (kept for exit code,
//                          handle count); answers the Windows process id
//   cmd ID                 WM_COMMAND for control ID (BN_CLICKED, the control's handle), sent
//   tray MOUSE             the tray message with the mouse message MOUSE (e.g. 0x205), sent
//   select INDEX           LB_SETCURSEL on the list, then the LBN_SELCHANGE it would send, sent
//   menu                   posts the left button while the window is hidden, waits for the tray
//                          menu, closes it with Escape and waits until the window answers again
//   text ID                the control's text as hex
//   settext ID HEX         WM_SETTEXT on the control
//   items                  the list's entries: "ok MICROS COUNT hex,hex,..."
//   enabled ID             1 or 0
//   visible                1 or 0
//   handles                "ok 0 TABLE THREADS REPORTED EXACT": the program's handle table size
//                          and thread count from the process list, what GetProcessHandleCount
//                          says (0 under Wine), and its entries in the system handle list
//   trayprobe              1 when the notification area still holds the program's icon
//   alive                  1 while the process runs, else "ok 0 CODE" with its exit code
//   quit
#include "tests/support/win32_kit.h"

#include <winternl.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const UINT CALL_LIMIT_MS = 3000;
static const UINT CALL_FLAGS = SMTO_NORMAL | SMTO_ABORTIFHUNG;

static HWND dialog;
static HANDLE process;
static DWORD processId;
static char answer[65536];

// Sends a message with the time limit. Returns 0 and the result, or -1; micros gets the time.
static int sendTimed(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT *result,
                     long long *micros) {
    int failed = kitSend(window, message, wParam, lParam, result, CALL_LIMIT_MS, CALL_FLAGS);
    *micros = kitCalls.lastCallMicros;
    return failed;
}

// Appends bytes as lower-case hex to the answer.
static void appendHex(const char *bytes, int length) {
    (void)kitAppendHex(answer, sizeof answer, bytes, length);
}

// The program's handle and thread counts from the process list (what Task Manager shows). Wine
// gives there the size of the process's handle table, which grows in steps of a power of two;
// GetProcessHandleCount answers 0. The exact figure comes from the system handle list below.
static void processCounts(long *handles, long *threads) {
    *handles = -1;
    *threads = -1;
    static char buffer[1 << 20];
    ULONG needed = 0;
    if (NtQuerySystemInformation(SystemProcessInformation, buffer, sizeof buffer, &needed) != 0)
        return;
    for (size_t offset = 0;;) {
        SYSTEM_PROCESS_INFORMATION *entry = (SYSTEM_PROCESS_INFORMATION *)(buffer + offset);
        if ((DWORD)(UINT_PTR)entry->UniqueProcessId == processId) {
            *handles = (long)entry->HandleCount;
            *threads = (long)entry->NumberOfThreads;
            return;
        }
        if (entry->NextEntryOffset == 0)
            return;
        offset += entry->NextEntryOffset;
    }
}

// One entry of the system handle list (SystemHandleInformation, class 16).
struct HandleEntry {
    ULONG ownerProcessId;
    BYTE objectType;
    BYTE flags;
    USHORT handleValue;
    PVOID object;
    ULONG access;
};

// The exact number of handles the program holds: its entries in the system handle list that
// the wineserver keeps. -1 when the list cannot be read.
static long exactHandleCount(void) {
    static char buffer[8 << 20];
    ULONG needed = 0;
    if (NtQuerySystemInformation((SYSTEM_INFORMATION_CLASS)16, buffer, sizeof buffer, &needed) != 0)
        return -1;
    ULONG count = *(ULONG *)buffer;
    const HandleEntry *entries = (const HandleEntry *)(buffer + sizeof(ULONG_PTR));
    if (sizeof(ULONG_PTR) + (size_t)count * sizeof(HandleEntry) > sizeof buffer)
        return -1;
    long mine = 0;
    for (ULONG i = 0; i < count; i++)
        if (entries[i].ownerProcessId == processId)
            mine++;
    return mine;
}

// Opens the tray menu as a left click on the hidden window's icon does, closes it with Escape,
// and waits until the window thread answers again. Answers the whole time taken.
static void menuOpenClose(void) {
    long long start = kitMicrosNow();
    kitPostTray(dialog, WM_LBUTTONDOWN);
    HWND menu = NULL;
    while ((menu = kitShownMenu()) == NULL && kitMicrosNow() - start < 2000000)
        Sleep(5);
    if (menu == NULL) {
        snprintf(answer, sizeof answer, "err no menu %lld", kitMicrosNow() - start);
        return;
    }
    for (int attempt = 0; attempt < 20 && kitShownMenu() != NULL; attempt++) {
        PostMessageA(menu, WM_KEYDOWN, VK_ESCAPE, 1);
        PostMessageA(menu, WM_KEYUP, VK_ESCAPE, 0xC0000001u);
        for (int k = 0; k < 20 && kitShownMenu() != NULL; k++)
            Sleep(5);
    }
    if (kitShownMenu() != NULL) {
        snprintf(answer, sizeof answer, "err menu stays %lld", kitMicrosNow() - start);
        return;
    }
    long long call = 0;
    if (sendTimed(dialog, WM_NULL, 0, 0, NULL, &call) != 0) {
        snprintf(answer, sizeof answer, "err timeout %lld", kitMicrosNow() - start);
        return;
    }
    snprintf(answer, sizeof answer, "ok %lld", kitMicrosNow() - start);
}

// Answers a timed call: "ok MICROS RESULT" or "err timeout MICROS".
static void answerCall(int failed, long long micros, LRESULT result) {
    if (failed)
        snprintf(answer, sizeof answer, "err timeout %lld", micros);
    else
        snprintf(answer, sizeof answer, "ok %lld %ld", micros, (long)result);
}

// Runs one command; returns 1 for "quit".
static int runCommand(int count, char **words) {
    static char text[65536];
    answer[0] = 0;
    const char *name = count > 0 ? words[0] : "";
    long long micros = 0;
    LRESULT result = 0;
    if (strcmp(name, "quit") == 0) {
        snprintf(answer, sizeof answer, "ok 0");
        return 1;
    }
    if (strcmp(name, "attach") == 0) {
        dialog = kitStatusWindow();
        if (dialog == NULL) {
            snprintf(answer, sizeof answer, "err no status window");
            return 0;
        }
        GetWindowThreadProcessId(dialog, &processId);
        if (process != NULL)
            CloseHandle(process);
        process = OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, processId);
        snprintf(answer, sizeof answer, "ok 0 %lu", (unsigned long)processId);
        return 0;
    }
    if (strcmp(name, "alive") == 0) {
        DWORD code = 0;
        if (process == NULL)
            snprintf(answer, sizeof answer, "err not attached");
        else if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0)
            snprintf(answer, sizeof answer, "ok 0 1");
        else if (GetExitCodeProcess(process, &code))
            snprintf(answer, sizeof answer, "ok 0 0 %lu", (unsigned long)code);
        else
            snprintf(answer, sizeof answer, "err exit code");
        return 0;
    }
    if (strcmp(name, "handles") == 0) {
        long handles = 0;
        long threads = 0;
        processCounts(&handles, &threads);
        DWORD reported = 0;
        if (process == NULL || !GetProcessHandleCount(process, &reported))
            reported = (DWORD)-1;
        snprintf(answer, sizeof answer, "ok 0 %ld %ld %ld %ld", handles, threads, (long)reported,
                 exactHandleCount());
        return 0;
    }
    if (dialog == NULL || !IsWindow(dialog)) {
        snprintf(answer, sizeof answer, "err no status window");
        return 0;
    }
    if (strcmp(name, "cmd") == 0 && count == 2) {
        int id = atoi(words[1]);
        int failed = kitSendCommand(dialog, id, &result, CALL_LIMIT_MS, CALL_FLAGS);
        answerCall(failed, kitCalls.lastCallMicros, result);
    } else if (strcmp(name, "tray") == 0 && count == 2) {
        int failed = kitSendTray(dialog, (UINT)strtoul(words[1], NULL, 0), &result, CALL_LIMIT_MS,
                                 CALL_FLAGS);
        answerCall(failed, kitCalls.lastCallMicros, result);
    } else if (strcmp(name, "select") == 0 && count == 2) {
        int failed = kitSelectEntry(dialog, atoi(words[1]), &result, CALL_LIMIT_MS, CALL_FLAGS);
        answerCall(failed, kitCalls.lastCallMicros, result);
    } else if (strcmp(name, "menu") == 0) {
        menuOpenClose();
    } else if (strcmp(name, "text") == 0 && count == 2) {
        kitResetCallTimes();
        int length = kitReadText(GetDlgItem(dialog, atoi(words[1])), text, sizeof text,
                                 CALL_LIMIT_MS, CALL_FLAGS);
        micros = kitCalls.longestCallMicros;
        if (length < 0) {
            snprintf(answer, sizeof answer, "err timeout %lld", micros);
        } else {
            snprintf(answer, sizeof answer, "ok %lld ", micros);
            appendHex(text, length);
        }
    } else if (strcmp(name, "settext") == 0 && count >= 2) {
        int length = kitDecodeHex(count > 2 ? words[2] : "", text, sizeof text);
        if (length < 0) {
            snprintf(answer, sizeof answer, "err bad hex");
        } else {
            int failed = kitSetText(GetDlgItem(dialog, atoi(words[1])), text, length, &result,
                                    CALL_LIMIT_MS, CALL_FLAGS);
            answerCall(failed, kitCalls.lastCallMicros, result);
        }
    } else if (strcmp(name, "items") == 0) {
        // The poller may rebuild the list while it is read: an entry that vanished under the
        // reading starts the reading again. The answer's time is the longest single call.
        HWND list = GetDlgItem(dialog, ID_CONNECTION_LIST);
        for (int attempt = 0; attempt < 10; attempt++) {
            kitResetCallTimes();
            text[0] = 0;
            int read = kitAppendListEntries(list, text, sizeof text, CALL_LIMIT_MS, CALL_FLAGS);
            if (read < 0) {
                snprintf(answer, sizeof answer, "err timeout %lld", kitCalls.lastCallMicros);
                return 0;
            }
            if (read == 0) {
                snprintf(answer, sizeof answer, "ok %lld %s", kitCalls.longestCallMicros, text);
                return 0;
            }
        }
        snprintf(answer, sizeof answer, "err list kept changing");
    } else if (strcmp(name, "enabled") == 0 && count == 2) {
        HWND item = GetDlgItem(dialog, atoi(words[1]));
        snprintf(answer, sizeof answer, "ok 0 %d", item != NULL && IsWindowEnabled(item) ? 1 : 0);
    } else if (strcmp(name, "visible") == 0) {
        snprintf(answer, sizeof answer, "ok 0 %d", IsWindowVisible(dialog) ? 1 : 0);
    } else if (strcmp(name, "trayprobe") == 0) {
        snprintf(answer, sizeof answer, "ok 0 %d", kitTrayIconShown(dialog));
    } else {
        snprintf(answer, sizeof answer, "err unknown command %s", name);
    }
    return 0;
}

int main(void) {
    static char line[65536];
    while (fgets(line, sizeof line, stdin)) {
        size_t length = strlen(line);
        while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
            line[--length] = 0;
        char *words[8];
        int count = 0;
        for (char *cursor = strtok(line, " "); cursor != NULL && count < 8;
             cursor = strtok(NULL, " "))
            words[count++] = cursor;
        int quit = runCommand(count, words);
        fputs(answer, stdout);
        fputc('\n', stdout);
        fflush(stdout);
        if (quit)
            break;
    }
    return 0;
}
