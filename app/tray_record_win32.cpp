// app/tray_record_win32.cpp: the tray record and its add, modify and delete calls.
#include "app/tray_record.h"

#include "app/monitor_state.h"

static_assert(sizeof(NOTIFYICONDATAA) == 508, "the tray record's 508-byte form");
static_assert((NIF_MESSAGE | NIF_ICON | NIF_TIP) == 7, "tray record flags");
static_assert(TRAY_CALLBACK_MESSAGE < WM_USER, "tray message below WM_USER");

NOTIFYICONDATAA trayIcon;

// Passes the record with operation; the caller holds stateLock.
static BOOL passRecord(DWORD operation) {
    return Shell_NotifyIconA(operation, &trayIcon);
}

BOOL trayAdd(HWND window) {
    HICON picture = LoadIconA((HINSTANCE)monitor.instance, ICON2_NAT);
    lockAcquire(monitor.stateLock);
    ZeroMemory(&trayIcon, sizeof trayIcon);
    trayIcon.cbSize = sizeof trayIcon;
    trayIcon.hWnd = window;
    trayIcon.uID = 1;
    trayIcon.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    trayIcon.uCallbackMessage = TRAY_CALLBACK_MESSAGE;
    trayIcon.hIcon = picture;
    copyText(trayIcon.szTip, sizeof trayIcon.szTip, "LinkLamp");
    monitor.trayState = TRAY_NEUTRAL;
    BOOL added = passRecord(NIM_ADD);
    lockRelease(monitor.stateLock);
    return added;
}

BOOL trayAddAgain(void) {
    lockAcquire(monitor.stateLock);
    BOOL added = passRecord(NIM_ADD);
    lockRelease(monitor.stateLock);
    return added;
}

BOOL traySetPicture(const char *iconName, const char *tip) {
    // Icons loaded from the program's resources are shared and need no release.
    HICON picture = LoadIconA((HINSTANCE)monitor.instance, iconName);
    lockAcquire(monitor.stateLock);
    trayIcon.hIcon = picture;
    copyText(trayIcon.szTip, sizeof trayIcon.szTip, tip);
    BOOL modified = passRecord(NIM_MODIFY);
    lockRelease(monitor.stateLock);
    return modified;
}

BOOL traySetTip(const char *tip) {
    lockAcquire(monitor.stateLock);
    copyText(trayIcon.szTip, sizeof trayIcon.szTip, tip);
    BOOL modified = passRecord(NIM_MODIFY);
    lockRelease(monitor.stateLock);
    return modified;
}

BOOL trayDelete(void) {
    lockAcquire(monitor.stateLock);
    BOOL deleted = passRecord(NIM_DELETE);
    lockRelease(monitor.stateLock);
    return deleted;
}
