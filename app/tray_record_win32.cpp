// app/tray_record_win32.cpp: the tray record and its add, modify and delete calls.
#include "app/tray_record.h"

#include "app/monitor_state.h"
#include "ui/ui.h"

static_assert(sizeof(NOTIFYICONDATAA) == 508, "the tray record's 508-byte form");
static_assert((NIF_MESSAGE | NIF_ICON | NIF_TIP) == 7, "tray record flags");
static_assert(TRAY_CALLBACK_MESSAGE < WM_USER, "tray message below WM_USER");

NOTIFYICONDATAA trayIcon;

// Passes the record with operation; the caller holds stateLock. While the shell call waits for
// the shell, messages that other threads send to the calling thread are handled: on the window
// thread, an OK among them must not wait for the poller, which may need stateLock to end, so the
// window thread's calls in progress are counted (windowTrayCalls, read by OK).
static BOOL passRecord(DWORD operation) {
    HWND window = (HWND)monitor.window;
    bool onWindowThread =
        window != NULL && GetWindowThreadProcessId(window, NULL) == GetCurrentThreadId();
    if (onWindowThread)
        monitor.windowTrayCalls++;
    BOOL passed = trayShellCall(operation, &trayIcon);
    if (onWindowThread)
        monitor.windowTrayCalls--;
    return passed;
}

// Passes the record with operation under stateLock.
static BOOL passRecordLocked(DWORD operation) {
    lockAcquire(monitor.stateLock);
    BOOL passed = passRecord(operation);
    lockRelease(monitor.stateLock);
    return passed;
}

// Sets the tip, and the picture when one is given, and modifies the icon, under stateLock.
static BOOL modifyRecord(const HICON *picture, const char *tip) {
    lockAcquire(monitor.stateLock);
    if (picture != NULL)
        trayIcon.hIcon = *picture;
    copyText(trayIcon.szTip, sizeof trayIcon.szTip, tip);
    BOOL modified = passRecord(NIM_MODIFY);
    lockRelease(monitor.stateLock);
    return modified;
}

BOOL trayAdd(HWND window) {
    HICON picture = LoadIconA((HINSTANCE)monitor.instance, ICON2_NAT);
    lockAcquire(monitor.stateLock);
    ZeroMemory(&trayIcon, sizeof trayIcon);
    trayIcon.cbSize = sizeof trayIcon;
    trayIcon.hWnd = window;
    trayIcon.uID = TRAY_ICON_ID;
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
    return passRecordLocked(NIM_ADD);
}

BOOL traySetPicture(const char *iconName, const char *tip) {
    // Icons loaded from the program's resources are shared and need no release.
    HICON picture = LoadIconA((HINSTANCE)monitor.instance, iconName);
    return modifyRecord(&picture, tip);
}

BOOL traySetTip(const char *tip) {
    return modifyRecord(NULL, tip);
}

BOOL trayDelete(void) {
    return passRecordLocked(NIM_DELETE);
}

// The removal on a thread of its own, so that shutdown need not wait for the shell's answer.
// CreateThread does not give the 16-byte stack alignment that GCC's code assumes on x86-32.
__attribute__((force_align_arg_pointer)) static DWORD WINAPI removalThread(LPVOID unused) {
    (void)unused;
    return trayDelete() ? 1 : 0;
}

int trayDeleteAtShutdown(DWORD answerMs) {
    HANDLE thread = CreateThread(NULL, 0, removalThread, NULL, 0, NULL);
    if (thread == NULL)
        return trayDelete() ? 1 : 0;
    DWORD waited = WaitForSingleObject(thread, answerMs);
    DWORD removed = 0;
    int result = -1; // the shell has not answered yet: the thread ends with the process
    if (waited == WAIT_OBJECT_0 && GetExitCodeThread(thread, &removed))
        result = removed != 0 ? 1 : 0;
    CloseHandle(thread);
    return result;
}

BOOL trayAddRetry(void) {
    lockAcquire(monitor.stateLock);
    BOOL shown = passRecord(NIM_MODIFY) || passRecord(NIM_ADD);
    lockRelease(monitor.stateLock);
    return shown;
}

BOOL trayReturnFocus(void) {
    return passRecordLocked(NIM_SETFOCUS);
}
