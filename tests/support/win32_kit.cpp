// tests/support/win32_kit.cpp: the Win32 test kit: the status window's calls from another process.
#include "tests/support/win32_kit.h"

#include <shellapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "app/monitor_state.h"

// Drives the status window and its controls by window messages, and the tray icon by shell calls.
// Reads and commands that need an answer go through kitSend or kitSendAnsi into sendEither, which
// limits the wait and times the call in kitCalls; posted messages and shell calls are not timed.
// Text crosses as UTF-16 and is converted at the edges to the ANSI bytes callers use. kitCalls and
// the static text buffers have no lock, so one thread at a time may use the kit.
KitCallTimes kitCalls;

long long kitMicrosNow(void) {
    static LARGE_INTEGER frequency;
    // The static starts as zero, so the first call asks for the frequency, which stays fixed while
    // the system runs.
    if (frequency.QuadPart == 0)
        QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    // Whole seconds and the rest are scaled apart, since multiplying the full count by 1000000
    // could overflow. At 10000000 ticks a second, a count of 25000000 gives 2 * 1000000 + 5000000
    // * 1000000 / 10000000 = 2500000.
    return (long long)(now.QuadPart / frequency.QuadPart * 1000000 +
                       now.QuadPart % frequency.QuadPart * 1000000 / frequency.QuadPart);
}

void kitResetCallTimes(void) {
    kitCalls.longestCallMicros = 0;
}

HWND kitStatusWindow(void) {
    return FindWindowA(STATUS_WINDOW_CLASS, NULL);
}

// The one sending procedure of both kinds; records the call's time.
static int sendEither(BOOL wide, HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                      LRESULT *result, UINT limitMs, UINT flags) {
    DWORD_PTR value = 0;
    long long start = kitMicrosNow();
    LRESULT done =
        wide ? SendMessageTimeoutW(window, message, wParam, lParam, flags, limitMs, &value)
             : SendMessageTimeoutA(window, message, wParam, lParam, flags, limitMs, &value);
    // Taken before the result is checked, so a call that timed out counts towards the longest time
    // too.
    kitCalls.lastCallMicros = kitMicrosNow() - start;
    if (kitCalls.lastCallMicros > kitCalls.longestCallMicros)
        kitCalls.longestCallMicros = kitCalls.lastCallMicros;
    // Zero here means no answer; the window's own answer is in value, so a window that answers 0
    // still counts as success. On failure *result keeps its old content.
    if (done == 0)
        return -1;
    if (result != NULL)
        *result = (LRESULT)value;
    return 0;
}

int kitSend(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT *result, UINT limitMs,
            UINT flags) {
    return sendEither(TRUE, window, message, wParam, lParam, result, limitMs, flags);
}

int kitSendAnsi(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT *result,
                UINT limitMs, UINT flags) {
    return sendEither(FALSE, window, message, wParam, lParam, result, limitMs, flags);
}

int kitAppendHex(char *buffer, size_t capacity, const char *bytes, int length) {
    size_t used = strlen(buffer);
    for (int i = 0; i < length; i++) {
        // Two digits and the terminator need three bytes: with capacity 8, used 5 still fits and
        // used 6 does not.
        if (used + 3 > capacity)
            return -1;
        // Without the cast a negative char would be widened with its sign, and its first two
        // digits would be "ff".
        snprintf(buffer + used, 3, "%02x", (unsigned char)bytes[i]);
        used += 2;
    }
    return 0;
}

// The value of one hex digit, or -1.
static int hexValue(char digit) {
    if (digit >= '0' && digit <= '9')
        return digit - '0';
    if (digit >= 'a' && digit <= 'f')
        return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F')
        return digit - 'A' + 10;
    return -1;
}

int kitDecodeHex(const char *hex, char *bytes, int capacity) {
    int length = (int)strlen(hex);
    // Equality is refused as well, because the terminator needs a byte: six digits make three
    // bytes and need a capacity of 4.
    if (length % 2 != 0 || length / 2 >= capacity)
        return -1;
    for (int i = 0; i < length / 2; i++) {
        int high = hexValue(hex[2 * i]);
        int low = hexValue(hex[2 * i + 1]);
        // Bytes decoded before the bad digit stay in the buffer without a terminator, so after -1
        // its content must not be used as text.
        if (high < 0 || low < 0)
            return -1;
        bytes[i] = (char)(high * 16 + low);
    }
    bytes[length / 2] = 0;
    return length / 2;
}

int kitWideToAnsi(const WCHAR *wide, int wideLength, char *bytes, int capacity) {
    // The conversion call treats a length of 0 as an error and -1 as "up to the terminator", so
    // neither is passed on; both give an empty text.
    int length = wideLength > 0 ? WideCharToMultiByte(CP_ACP, 0, wide, wideLength, bytes,
                                                      capacity - 1, NULL, NULL)
                                : 0;
    if (length < 0)
        length = 0;
    bytes[length] = 0;
    return length;
}

int kitAnsiToWide(const char *bytes, int length, WCHAR *wide, int capacity) {
    int units = length > 0 ? MultiByteToWideChar(CP_ACP, 0, bytes, length, wide, capacity - 1) : 0;
    if (units < 0)
        units = 0;
    wide[units] = 0;
    return units;
}

int kitReadText(HWND window, char *bytes, int capacity, UINT limitMs, UINT flags) {
    LRESULT length = 0;
    if (kitSend(window, WM_GETTEXTLENGTH, 0, 0, &length, limitMs, flags) != 0)
        return -1;
    if (length < 0)
        length = 0;
    // Room for the reported length, the terminator and one spare unit. WM_GETTEXT below is told
    // length + 1, as its limit includes the terminator.
    WCHAR *wide = (WCHAR *)calloc((size_t)length + 2, sizeof(WCHAR));
    if (wide == NULL)
        return -1;
    LRESULT got = 0;
    int answered =
        kitSend(window, WM_GETTEXT, (WPARAM)length + 1, (LPARAM)wide, &got, limitMs, flags);
    // The text can change between the two messages; a count outside the announced length is
    // treated as an empty text.
    if (got < 0 || got > length)
        got = 0;
    int result = answered == 0 ? kitWideToAnsi(wide, (int)got, bytes, capacity) : -1;
    free(wide);
    return result;
}

int kitReadShortText(HWND window, int maxUnits, char *bytes, int capacity, UINT limitMs,
                     UINT flags) {
    WCHAR wide[1024];
    if (maxUnits > 1023)
        maxUnits = 1023;
    LRESULT got = 0;
    // Set before the call, so that an unanswered read leaves an empty text and not an old one.
    bytes[0] = 0;
    if (kitSend(window, WM_GETTEXT, (WPARAM)maxUnits, (LPARAM)wide, &got, limitMs, flags) != 0)
        return -1;
    // The limit sent includes the terminator, so a limit of 64 yields at most 63 units of text.
    if (got < 0 || got >= maxUnits)
        got = got < 0 ? 0 : maxUnits - 1;
    return kitWideToAnsi(wide, (int)got, bytes, capacity);
}

int kitSetText(HWND window, const char *bytes, int length, LRESULT *result, UINT limitMs,
               UINT flags) {
    static WCHAR wide[65536];
    // The returned length is not needed: WM_SETTEXT reads up to the terminator, so a zero byte
    // within the text ends it there.
    kitAnsiToWide(bytes, length, wide, 65536);
    return kitSend(window, WM_SETTEXT, 0, (LPARAM)wide, result, limitMs, flags);
}

int kitReadListEntry(HWND list, int index, char *bytes, int capacity, UINT limitMs, UINT flags) {
    static WCHAR wide[8192];
    LRESULT length = 0;
    bytes[0] = 0;
    if (kitSend(list, LB_GETTEXTLEN, (WPARAM)index, 0, &length, limitMs, flags) != 0)
        return -1;
    // LB_GETTEXT takes no buffer size, so the length must be checked before it is sent: 8191 units
    // and the terminator just fill wide. A negative length is the list's error answer for an index
    // it does not have.
    if (length < 0 || length >= 8192)
        return -2;
    if (kitSend(list, LB_GETTEXT, (WPARAM)index, (LPARAM)wide, &length, limitMs, flags) != 0)
        return -1;
    if (length < 0)
        return -2;
    return kitWideToAnsi(wide, (int)length, bytes, capacity);
}

int kitAppendListEntries(HWND list, char *buffer, size_t capacity, UINT limitMs, UINT flags) {
    static char bytes[16384];
    LRESULT entries = 0;
    if (kitSend(list, LB_GETCOUNT, 0, 0, &entries, limitMs, flags) != 0)
        return -1;
    size_t used = strlen(buffer);
    // Entries "ab" and "c" come out as "2 6162,63". After a return of 1 or -1 the part written so
    // far remains, so the caller must cut the buffer back before reading again.
    snprintf(buffer + used, capacity - used, "%ld ", (long)entries);
    for (LRESULT i = 0; i < entries; i++) {
        int length = kitReadListEntry(list, (int)i, bytes, sizeof bytes, limitMs, flags);
        if (length == -1)
            return -1;
        if (length < 0)
            return 1;
        if (i > 0) {
            used = strlen(buffer);
            snprintf(buffer + used, capacity - used, ",");
        }
        kitAppendHex(buffer, capacity, bytes, length);
    }
    return 0;
}

int kitSelectEntry(HWND dialog, int index, LRESULT *result, UINT limitMs, UINT flags) {
    HWND list = GetDlgItem(dialog, ID_CONNECTION_LIST);
    // LB_SETCURSEL does not notify the dialog by itself, which is why the notification follows as
    // a second call.
    if (kitSend(list, LB_SETCURSEL, (WPARAM)index, 0, NULL, limitMs, flags) != 0)
        return -1;
    long long first = kitCalls.lastCallMicros;
    int failed = kitSend(dialog, WM_COMMAND, MAKEWPARAM(ID_CONNECTION_LIST, LBN_SELCHANGE),
                         (LPARAM)list, result, limitMs, flags);
    // The slower of the two calls stands for the whole selection: 300 and then 120 microseconds
    // leave 300.
    if (first > kitCalls.lastCallMicros)
        kitCalls.lastCallMicros = first;
    return failed;
}

int kitSendCommand(HWND dialog, int id, LRESULT *result, UINT limitMs, UINT flags) {
    return kitSend(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)GetDlgItem(dialog, id),
                   result, limitMs, flags);
}

void kitPostCommand(HWND dialog, int id) {
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)GetDlgItem(dialog, id));
}

int kitClick(HWND button, UINT limitMs, UINT flags) {
    return kitSendAnsi(button, BM_CLICK, 0, 0, NULL, limitMs, flags);
}

void kitPostTray(HWND dialog, UINT mouseMessage) {
    PostMessageA(dialog, TRAY_CALLBACK_MESSAGE, TRAY_ICON_ID, (LPARAM)mouseMessage);
}

int kitSendTray(HWND dialog, UINT mouseMessage, LRESULT *result, UINT limitMs, UINT flags) {
    return kitSend(dialog, TRAY_CALLBACK_MESSAGE, TRAY_ICON_ID, (LPARAM)mouseMessage, result,
                   limitMs, flags);
}

// Calls the notification area for the program's icon of window with nothing else set.
static int trayCall(DWORD what, HWND window) {
    NOTIFYICONDATAA data;
    memset(&data, 0, sizeof data);
    data.cbSize = NOTIFYICONDATAA_V1_SIZE;
    // The shell knows an icon by its window and id together, so both must match those it was added
    // with. The zeroed flags mark the other members as unused.
    data.hWnd = window;
    data.uID = TRAY_ICON_ID;
    return Shell_NotifyIconA(what, &data) ? 1 : 0;
}

int kitTrayIconShown(HWND window) {
    return trayCall(NIM_MODIFY, window);
}

int kitTrayIconDelete(HWND window) {
    return trayCall(NIM_DELETE, window);
}

HWND kitShownMenu(void) {
    // "#32768" is the class Windows itself gives to pop-up menu windows.
    HWND menu = FindWindowA("#32768", NULL);
    return menu != NULL && IsWindowVisible(menu) ? menu : NULL;
}
