// ui/ui.h: control ids, private window messages and the procedures the window's parts share.
#pragma once

// Control ids of the dialog template "DUN" (the resource script includes this part too).
#define ID_GATEWAY_FIELD 101
#define ID_CONNECTION_LIST 102
#define ID_HANGUP_BUTTON 103
#define ID_DIAL_BUTTON 104
#define ID_STATUS_LINE 105
#define ID_CONNECTIONS_FRAME 106
#define ID_WAKE_BUTTON 107
#define ID_MAC_FIELD 108
#define ID_MAC_HINT 109
#define ID_COMMAND_FIELD 110

#define STATUS_WINDOW_CLASS "LinkLampDlgClass"

// The id of the program's one icon in the notification area.
#define TRAY_ICON_ID 1

#ifndef RC_INVOKED

#include <windows.h>

// Messages the poller posts to the status window; the text messages carry a heap copy of their
// text in the second parameter, which the window thread frees once it has applied it.
enum {
    MSG_POLLER_SET_STATUS = WM_APP + 1,     // text: the new status line
    MSG_POLLER_CLEAR_LIST = WM_APP + 2,     // no text
    MSG_POLLER_ADD_ENTRY = WM_APP + 3,      // text: one list entry
    MSG_POLLER_DISABLE_BUTTONS = WM_APP + 4 // no text
};

// The status window's dialog procedure (window thread). Returns TRUE for a message it handled,
// FALSE otherwise, with the exceptions of its message table (WM_DESTROY, an OK that starts no
// poller, the tray's double click).
INT_PTR CALLBACK statusDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Centres the window on the desktop and raises it to the top of the Z order (window thread).
// Returns 0, or -1 when a window rectangle cannot be read (the window then stays where it is).
int centerWindow(HWND window);

// Shows the status window with showCommand and marks it shown (window thread).
void showStatusWindow(HWND dialog, int showCommand);
// Hides the status window and marks it hidden; it stays hidden until showStatusWindow (window
// thread).
void hideStatusWindow(HWND dialog);

// Ends the status window (Exit, the Escape key, the tray menu's Exit): EndDialog with the result
// 1, and windowEnding set, so that a restart of the poller in progress stops waiting and the
// program ends at once (window thread).
void endStatusWindow(HWND dialog);

// Sets the status line (control 105) to text (window thread).
void setStatusLine(HWND dialog, const char *text);

// Handles the tray notification whose mouse message is mouseMessage (window thread). Returns the
// dialog procedure's result for it.
INT_PTR trayNotification(HWND dialog, LPARAM mouseMessage);

// OK's first step (window thread): when the command field holds a command (not empty, not
// starting with '#'), runs it, shows "Exec %s returned %d" on the status line, empties the field
// and returns true; otherwise changes nothing and returns false.
bool runCommandField(HWND dialog);

// Starts the program named by commandLine (at most 255 characters, modifiable) without waiting
// for it. Returns 0 when it started, otherwise the error code of the failure (window thread).
int runProgram(char *commandLine);

// Applies one of the poller's posted MSG_POLLER_* messages to the window and frees its text
// (window thread). Returns TRUE.
INT_PTR applyPollerEffect(HWND dialog, UINT message, LPARAM lParam);

#endif
