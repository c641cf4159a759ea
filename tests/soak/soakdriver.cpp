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
//   tray MOUSE             message 200 with the mouse message MOUSE (e.g. 0x205), sent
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
#include <windows.h>
#include <winternl.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char STATUS_CLASS[] = "LinkLampDlgClass";
static const UINT CALL_LIMIT_MS = 3000;
static const UINT TRAY_MESSAGE = 200;
static const int LIST_ID = 102;

static HWND dialog;
static HANDLE process;
static DWORD processId;
static LARGE_INTEGER frequency;
static char answer[65536];

// Microseconds since an earlier QueryPerformanceCounter reading.
static long long microsSince(LARGE_INTEGER start) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return (long long)((now.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart);
}

// Sends a message with the time limit. Returns 0 and the result, or -1; micros gets the time.
// Texts go through the Unicode messages (Wine passes those between processes unchanged) and are
// converted to and from the ANSI code page here.
static int sendTimed(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT *result,
                     long long *micros) {
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    DWORD_PTR value = 0;
    LRESULT done = SendMessageTimeoutW(window, message, wParam, lParam,
                                       SMTO_NORMAL | SMTO_ABORTIFHUNG, CALL_LIMIT_MS, &value);
    *micros = microsSince(start);
    if (done == 0)
        return -1;
    if (result != NULL)
        *result = (LRESULT)value;
    return 0;
}

// Appends bytes as lower-case hex to the answer.
static void appendHex(const char *bytes, int length) {
    size_t used = strlen(answer);
    for (int i = 0; i < length && used + 3 < sizeof answer; i++, used += 2)
        snprintf(answer + used, 3, "%02x", (unsigned char)bytes[i]);
}

// Decodes hex into bytes (terminated); returns the length or -1.
static int decodeHex(const char *hex, char *bytes, int capacity) {
    int length = (int)strlen(hex);
    if (length % 2 != 0 || length / 2 >= capacity)
        return -1;
    for (int i = 0; i < length / 2; i++) {
        char pair[3] = {hex[2 * i], hex[2 * i + 1], 0};
        bytes[i] = (char)strtoul(pair, NULL, 16);
    }
    bytes[length / 2] = 0;
    return length / 2;
}

// Converts UTF-16 text to ANSI bytes (terminated); returns the byte length.
static int wideToAnsi(const WCHAR *wide, int wideLength, char *bytes, int capacity) {
    int length = wideLength > 0 ? WideCharToMultiByte(CP_ACP, 0, wide, wideLength, bytes,
                                                      capacity - 1, NULL, NULL)
                                : 0;
    if (length < 0)
        length = 0;
    bytes[length] = 0;
    return length;
}

static WCHAR wide[32768];

// Reads a control's text with timed calls; returns the length or -1 (micros: the longest call).
static int readText(HWND window, char *bytes, int capacity, long long *micros) {
    LRESULT length = 0;
    long long first = 0;
    long long second = 0;
    if (sendTimed(window, WM_GETTEXTLENGTH, 0, 0, &length, &first) != 0) {
        *micros = first;
        return -1;
    }
    if (length >= (LRESULT)(sizeof wide / sizeof wide[0]))
        length = sizeof wide / sizeof wide[0] - 1;
    LRESULT got = 0;
    int ok = sendTimed(window, WM_GETTEXT, (WPARAM)length + 1, (LPARAM)wide, &got, &second);
    *micros = first > second ? first : second;
    if (ok != 0)
        return -1;
    if (got < 0 || got > length)
        got = 0;
    return wideToAnsi(wide, (int)got, bytes, capacity);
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

// The visible pop-up menu window, or NULL.
static HWND shownMenu(void) {
    HWND menu = FindWindowA("#32768", NULL);
    return menu != NULL && IsWindowVisible(menu) ? menu : NULL;
}

// Opens the tray menu as a left click on the hidden window's icon does, closes it with Escape,
// and waits until the window thread answers again. Answers the whole time taken.
static void menuOpenClose(void) {
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    PostMessageA(dialog, TRAY_MESSAGE, 1, WM_LBUTTONDOWN);
    HWND menu = NULL;
    while ((menu = shownMenu()) == NULL && microsSince(start) < 2000000)
        Sleep(5);
    if (menu == NULL) {
        snprintf(answer, sizeof answer, "err no menu %lld", microsSince(start));
        return;
    }
    for (int attempt = 0; attempt < 20 && shownMenu() != NULL; attempt++) {
        PostMessageA(menu, WM_KEYDOWN, VK_ESCAPE, 1);
        PostMessageA(menu, WM_KEYUP, VK_ESCAPE, 0xC0000001u);
        for (int k = 0; k < 20 && shownMenu() != NULL; k++)
            Sleep(5);
    }
    if (shownMenu() != NULL) {
        snprintf(answer, sizeof answer, "err menu stays %lld", microsSince(start));
        return;
    }
    long long call = 0;
    if (sendTimed(dialog, WM_NULL, 0, 0, NULL, &call) != 0) {
        snprintf(answer, sizeof answer, "err timeout %lld", microsSince(start));
        return;
    }
    snprintf(answer, sizeof answer, "ok %lld", microsSince(start));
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
        dialog = FindWindowA(STATUS_CLASS, NULL);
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
        int failed = sendTimed(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                               (LPARAM)GetDlgItem(dialog, id), &result, &micros);
        answerCall(failed, micros, result);
    } else if (strcmp(name, "tray") == 0 && count == 2) {
        int failed = sendTimed(dialog, TRAY_MESSAGE, 1, (LPARAM)strtoul(words[1], NULL, 0), &result,
                               &micros);
        answerCall(failed, micros, result);
    } else if (strcmp(name, "select") == 0 && count == 2) {
        HWND list = GetDlgItem(dialog, LIST_ID);
        long long second = 0;
        int failed = sendTimed(list, LB_SETCURSEL, (WPARAM)atoi(words[1]), 0, NULL, &micros);
        if (!failed)
            failed = sendTimed(dialog, WM_COMMAND, MAKEWPARAM(LIST_ID, LBN_SELCHANGE), (LPARAM)list,
                               &result, &second);
        answerCall(failed, micros > second ? micros : second, result);
    } else if (strcmp(name, "menu") == 0) {
        menuOpenClose();
    } else if (strcmp(name, "text") == 0 && count == 2) {
        int length = readText(GetDlgItem(dialog, atoi(words[1])), text, sizeof text, &micros);
        if (length < 0) {
            snprintf(answer, sizeof answer, "err timeout %lld", micros);
        } else {
            snprintf(answer, sizeof answer, "ok %lld ", micros);
            appendHex(text, length);
        }
    } else if (strcmp(name, "settext") == 0 && count >= 2) {
        int length = decodeHex(count > 2 ? words[2] : "", text, sizeof text);
        if (length < 0) {
            snprintf(answer, sizeof answer, "err bad hex");
        } else {
            int wideLength =
                length > 0 ? MultiByteToWideChar(CP_ACP, 0, text, length, wide, 32767) : 0;
            wide[wideLength] = 0;
            int failed = sendTimed(GetDlgItem(dialog, atoi(words[1])), WM_SETTEXT, 0, (LPARAM)wide,
                                   &result, &micros);
            answerCall(failed, micros, result);
        }
    } else if (strcmp(name, "items") == 0) {
        // The poller may rebuild the list while it is read: an entry that vanished under the
        // reading starts the reading again.
        HWND list = GetDlgItem(dialog, LIST_ID);
        for (int attempt = 0; attempt < 10; attempt++) {
            LRESULT entries = 0;
            long long longest = 0;
            if (sendTimed(list, LB_GETCOUNT, 0, 0, &entries, &micros) != 0) {
                snprintf(answer, sizeof answer, "err timeout %lld", micros);
                return 0;
            }
            longest = micros;
            snprintf(answer, sizeof answer, "ok %lld %ld ", micros, (long)entries);
            bool vanished = false;
            for (LRESULT i = 0; i < entries && !vanished; i++) {
                LRESULT length = 0;
                long long call = 0;
                if (sendTimed(list, LB_GETTEXTLEN, (WPARAM)i, 0, &length, &call) != 0) {
                    snprintf(answer, sizeof answer, "err timeout %lld", call);
                    return 0;
                }
                longest = call > longest ? call : longest;
                if (length < 0 || length >= (LRESULT)(sizeof wide / sizeof wide[0])) {
                    vanished = true;
                    break;
                }
                if (sendTimed(list, LB_GETTEXT, (WPARAM)i, (LPARAM)wide, &length, &call) != 0) {
                    snprintf(answer, sizeof answer, "err timeout %lld", call);
                    return 0;
                }
                longest = call > longest ? call : longest;
                if (length < 0) {
                    vanished = true;
                    break;
                }
                if (i > 0)
                    strcat(answer, ",");
                appendHex(text, wideToAnsi(wide, (int)length, text, sizeof text));
            }
            if (!vanished) {
                // The answer's time is the longest single call.
                char rest[65536];
                const char *tail = strchr(answer + 3, ' ');
                snprintf(rest, sizeof rest, "%s", tail != NULL ? tail : "");
                snprintf(answer, sizeof answer, "ok %lld%s", longest, rest);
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
        // A modify that changes nothing succeeds only for an icon that exists.
        NOTIFYICONDATAA data;
        memset(&data, 0, sizeof data);
        data.cbSize = NOTIFYICONDATAA_V1_SIZE;
        data.hWnd = dialog;
        data.uID = 1;
        snprintf(answer, sizeof answer, "ok 0 %d", Shell_NotifyIconA(NIM_MODIFY, &data) ? 1 : 0);
    } else {
        snprintf(answer, sizeof answer, "err unknown command %s", name);
    }
    return 0;
}

int main(void) {
    QueryPerformanceFrequency(&frequency);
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
