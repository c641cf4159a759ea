// tests/support/tray_call_fault_win32.cpp: the notification area call with adds that fail, as
// they do while Explorer is still starting at log-on. Linked instead of app/tray_call_win32.cpp
// into the test program linklamp_tray_fault.exe.
//
// LINKLAMP_TRAY_ADD_FAULTS in the environment: "N" makes the first N adds fail without adding
// the icon; "N carried" makes them report failure although the shell added the icon (the call
// timed out). LINKLAMP_TRAY_SLOW_FOCUS=MS makes NIM_SETFOCUS take MS milliseconds, handling the
// messages other threads send meanwhile, as a call does while the shell is slow to answer;
// LINKLAMP_TRAY_SLOW_DELETE=MS makes NIM_DELETE wait MS milliseconds after the shell has carried
// it out, as the answer comes late while the shell hides its notification area (Wine without a
// taskbar takes 2 s for it). Every call and its result goes to standard output as "tray OPERATION
// RESULT".
#include <stdlib.h>
#include <string.h>

#include "app/diag.h"
#include "app/tray_record.h"

static int addFaultsLeft = -1; // -1 until the environment was read
static bool faultCarriedOut = false;
static DWORD slowFocusMs = 0;
static DWORD slowDeleteMs = 0;

// Reads LINKLAMP_TRAY_ADD_FAULTS, LINKLAMP_TRAY_SLOW_FOCUS and LINKLAMP_TRAY_SLOW_DELETE once.
static void readFaults(void) {
    if (addFaultsLeft >= 0)
        return;
    char text[64];
    addFaultsLeft = 0;
    DWORD slow = GetEnvironmentVariableA("LINKLAMP_TRAY_SLOW_FOCUS", text, sizeof text);
    if (slow > 0 && slow < sizeof text)
        slowFocusMs = (DWORD)atoi(text);
    slow = GetEnvironmentVariableA("LINKLAMP_TRAY_SLOW_DELETE", text, sizeof text);
    if (slow > 0 && slow < sizeof text)
        slowDeleteMs = (DWORD)atoi(text);
    DWORD length = GetEnvironmentVariableA("LINKLAMP_TRAY_ADD_FAULTS", text, sizeof text);
    if (length == 0 || length >= sizeof text)
        return;
    addFaultsLeft = atoi(text);
    faultCarriedOut = strstr(text, "carried") != NULL;
}

// Waits ms milliseconds, handling only the messages that other threads send to this one (posted
// ones stay queued), as SendMessage does while it waits for another process's answer.
static void answerSentMessagesFor(DWORD ms) {
    DWORD start = GetTickCount();
    for (DWORD elapsed = 0; elapsed < ms; elapsed = GetTickCount() - start) {
        (void)MsgWaitForMultipleObjects(0, NULL, FALSE, ms - elapsed, QS_SENDMESSAGE);
        MSG message;
        (void)PeekMessageA(&message, NULL, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

BOOL trayShellCall(DWORD operation, NOTIFYICONDATAA *record) {
    readFaults();
    if (operation == NIM_SETFOCUS && slowFocusMs > 0)
        answerSentMessagesFor(slowFocusMs);
    BOOL result;
    if (operation == NIM_ADD && addFaultsLeft > 0) {
        addFaultsLeft--;
        if (faultCarriedOut)
            (void)Shell_NotifyIconA(operation, record);
        result = FALSE;
    } else {
        result = Shell_NotifyIconA(operation, record);
    }
    (void)consoleMessage("tray %lu %d\n", (unsigned long)operation, result ? 1 : 0);
    if (operation == NIM_DELETE && slowDeleteMs > 0)
        answerSentMessagesFor(slowDeleteMs);
    return result;
}
