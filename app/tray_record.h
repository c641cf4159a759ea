// app/tray_record.h: the tray record passed to the notification area, and the calls that pass it.
#pragma once

#include <windows.h>
#include <shellapi.h>

// The record in its 508-byte form. Written and passed only under monitor.stateLock.
extern NOTIFYICONDATAA trayIcon;

// Fills the record for window (id 1, message 200, the neutral picture, tip "LinkLamp"), sets
// trayState to TRAY_NEUTRAL and adds the icon (window thread, at window initialisation).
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
