// tests/support/tray_call_fault_win32.cpp: the notification area call with adds that fail, as
// they do while Explorer is still starting at log-on. Linked instead of app/tray_call_win32.cpp
// into the test program linklamp_tray_fault.exe.
//
// LINKLAMP_TRAY_ADD_FAULTS in the environment: "N" makes the first N adds fail without adding
// the icon; "N carried" makes them report failure although the shell added the icon (the call
// timed out). Every call and its result goes to standard output as "tray OPERATION RESULT".
#include <stdlib.h>
#include <string.h>

#include "app/diag.h"
#include "app/tray_record.h"

static int addFaultsLeft = -1; // -1 until the environment was read
static bool faultCarriedOut = false;

// Reads LINKLAMP_TRAY_ADD_FAULTS once.
static void readFaults(void) {
    if (addFaultsLeft >= 0)
        return;
    char text[64];
    DWORD length = GetEnvironmentVariableA("LINKLAMP_TRAY_ADD_FAULTS", text, sizeof text);
    addFaultsLeft = 0;
    if (length == 0 || length >= sizeof text)
        return;
    addFaultsLeft = atoi(text);
    faultCarriedOut = strstr(text, "carried") != NULL;
}

BOOL trayShellCall(DWORD operation, NOTIFYICONDATAA *record) {
    readFaults();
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
    return result;
}
