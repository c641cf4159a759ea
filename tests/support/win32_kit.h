// tests/support/win32_kit.h: the Win32 test kit: finding and driving linklamp.exe's status window
// from another process (the Wine suite's driver, the soak driver, the reaction benchmark).
#pragma once

#include <stddef.h>

#include "ui/ui.h"

// The kit's record: how long the calls into the program took. Every kitSend and kitSendAnsi
// sets lastCallMicros and raises longestCallMicros (which kitResetCallTimes sets back to 0).
struct KitCallTimes {
    long long lastCallMicros;
    long long longestCallMicros;
};
extern KitCallTimes kitCalls;

// Microseconds on the performance counter (its origin is arbitrary).
long long kitMicrosNow(void);

// Sets kitCalls.longestCallMicros back to 0.
void kitResetCallTimes(void);

// The status window (found by its class STATUS_WINDOW_CLASS), or NULL.
HWND kitStatusWindow(void);

// SendMessageTimeoutW (kitSend) or SendMessageTimeoutA (kitSendAnsi) with limitMs and the
// SMTO_* flags. Returns 0 and the window's result in *result (when not NULL), or -1 when the
// window did not answer in time or the call failed. The time taken goes into kitCalls.
int kitSend(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT *result, UINT limitMs,
            UINT flags);
int kitSendAnsi(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT *result,
                UINT limitMs, UINT flags);

// Appends length bytes as lower-case hex to the terminated text in buffer (capacity bytes).
// Returns 0, or -1 when the buffer filled up (what fitted is kept, terminated).
int kitAppendHex(char *buffer, size_t capacity, const char *bytes, int length);

// Decodes lower- or upper-case hex into bytes (at most capacity - 1, terminated). Returns the
// byte length, or -1 for an odd length, a non-hex digit or too many bytes.
int kitDecodeHex(const char *hex, char *bytes, int capacity);

// Converts wideLength UTF-16 units to the ANSI code page into bytes (capacity bytes, cut and
// terminated). Returns the byte length.
int kitWideToAnsi(const WCHAR *wide, int wideLength, char *bytes, int capacity);

// Converts length ANSI bytes to UTF-16 into wide (capacity units, cut and terminated). Returns
// the length in units.
int kitAnsiToWide(const char *bytes, int length, WCHAR *wide, int capacity);

// Reads a window's whole text through the Unicode messages (WM_GETTEXTLENGTH, then WM_GETTEXT;
// Wine passes those between processes unchanged) into ANSI bytes (capacity bytes, cut and
// terminated). Returns the byte length, or -1 when a call was not answered.
int kitReadText(HWND window, char *bytes, int capacity, UINT limitMs, UINT flags);

// Reads at most maxUnits UTF-16 units (at most 1023) of a window's text with one WM_GETTEXT into
// ANSI bytes (capacity bytes, terminated); the fast read for polling a short text. Returns the
// byte length, or -1 when the call was not answered.
int kitReadShortText(HWND window, int maxUnits, char *bytes, int capacity, UINT limitMs,
                     UINT flags);

// Sets a window's text from ANSI bytes through WM_SETTEXT (Unicode). Returns 0 and the
// window's result in *result (when not NULL), or -1 when the call was not answered.
int kitSetText(HWND window, const char *bytes, int length, LRESULT *result, UINT limitMs,
               UINT flags);

// Reads entry index of a list box as ANSI bytes (capacity bytes, terminated). Returns its byte
// length, -1 when a call was not answered, -2 when the entry is gone (the list changed).
int kitReadListEntry(HWND list, int index, char *bytes, int capacity, UINT limitMs, UINT flags);

// Reads every entry of a list box and appends "COUNT hex,hex,..." to the terminated text in
// buffer (capacity bytes). Returns 0, 1 when the list changed under the reading (an entry was
// gone: read again), -1 when a call was not answered.
int kitAppendListEntries(HWND list, char *buffer, size_t capacity, UINT limitMs, UINT flags);

// Selects entry index of the status window's connection list as a user's click does: the
// list's selection, then the LBN_SELCHANGE it sends its dialog. Returns 0, or -1 when a call
// was not answered; *result (when not NULL) is the dialog's result for the notification.
int kitSelectEntry(HWND dialog, int index, LRESULT *result, UINT limitMs, UINT flags);

// Sends the dialog the WM_COMMAND of a click on control id (BN_CLICKED, the control's handle).
// Returns 0 and the dialog's result, or -1 when it was not answered.
int kitSendCommand(HWND dialog, int id, LRESULT *result, UINT limitMs, UINT flags);
// The same notification, posted.
void kitPostCommand(HWND dialog, int id);

// Presses a button as a user's click does (BM_CLICK: it takes the focus and notifies its
// dialog); returns once the window thread carried the click out. Returns 0, or -1 when it was
// not answered.
int kitClick(HWND button, UINT limitMs, UINT flags);

// What the notification area sends the window for a mouse action on its icon: the tray
// message with the icon's id and the mouse message, posted (kitPostTray) or sent (kitSendTray,
// which returns 0 and the result, or -1 when it was not answered).
void kitPostTray(HWND dialog, UINT mouseMessage);
int kitSendTray(HWND dialog, UINT mouseMessage, LRESULT *result, UINT limitMs, UINT flags);

// Whether the notification area holds the program's icon for window: a modify that changes
// nothing succeeds only for an icon that exists. Returns 1 or 0.
int kitTrayIconShown(HWND window);
// Removes the program's icon for window, as a restarting notification area loses it. Returns 1
// when it was there.
int kitTrayIconDelete(HWND window);

// The shown pop-up menu window, or NULL.
HWND kitShownMenu(void);
