// app/tray_record.h: the tray record passed to the notification area, and the calls that pass it.
#pragma once

#include <windows.h>
#include <shellapi.h>

// The record in its 508-byte form. Written and passed only under monitor.stateLock.
extern NOTIFYICONDATAA trayIcon;

// Fills the record for window (id TRAY_ICON_ID, message 200, the neutral picture, tip "LinkLamp"),
// sets trayState to TRAY_NEUTRAL and adds the icon (window thread, at window initialisation).
// Returns TRUE when the notification area took the icon.
BOOL trayAdd(HWND window);

// Adds the icon again with its current picture and tip, after the notification area restarted
// (window thread). Returns TRUE when it took the icon.
BOOL trayAddAgain(void);

// Loads the named icon resource, sets it and the tip (cut to 127 characters) and modifies the
// icon (poller thread). Returns TRUE when the notification area took the change.
BOOL traySetPicture(const char *iconName, const char *tip);

// Sets the tip (cut to 127 characters) and modifies the icon; the picture stays (window thread).
BOOL traySetTip(const char *tip);

// Removes the icon (window thread, at shutdown).
BOOL trayDelete(void);

// Removes the icon as trayDelete does, but waits at most answerMs milliseconds for the shell's
// answer (window thread, at shutdown, once the window has ended). The shell has the request by
// then and carries it out; its answer can come seconds late (Wine without a taskbar hides its
// notification area first), and the process would wait for it. Returns 1 when the icon was
// removed, 0 when the shell refused, -1 when no answer came in time: the call then ends with the
// process, as the poller does.
int trayDeleteAtShutdown(DWORD answerMs);

// After a failed add (window thread, on the retry timer): modifies the icon with its current
// picture and tip, and adds it when the modify fails. An add that timed out may still have been
// carried out by the shell, which the modify finds. Returns TRUE when the notification area holds
// the icon now.
BOOL trayAddRetry(void);

// Gives the keyboard focus back to the notification area (NIM_SETFOCUS), once the tray menu
// ended without opening the window (window thread). Returns TRUE when the shell took it.
BOOL trayReturnFocus(void);

// The shell call Shell_NotifyIconA(operation, record); the caller holds stateLock. Its own file
// (app/tray_call_win32.cpp), so that the tests can link one whose first adds fail.
BOOL trayShellCall(DWORD operation, NOTIFYICONDATAA *record);
