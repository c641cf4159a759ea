// packaging/windows/msi_check.cpp: msi-check.dll, the MSI's custom actions: the check of the
// public properties GATEWAY, MAC and AUTOSTART by the installers' one rule (settings_rules.h), with
// the earlier install's values kept for those not given, and the closing of a running LinkLamp,
// whose process it waits for.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>
#include <string.h>

#include "packaging/windows/settings_rules.h"

// Where the MSI's install keeps its choices (the Registry table writes them).
static const char SETTINGS_KEY[] = "Software\\LinkLamp";
// The uninstall entry of the per-user setup (linklamp.nsi), under HKEY_CURRENT_USER.
static const char PER_USER_KEY[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\LinkLamp";
enum { LOG_LINE_SIZE = 512 };

// Writes one line into the installation's log.
static void logLine(MSIHANDLE install, const char *text) {
    MSIHANDLE record = MsiCreateRecord(0);
    if (record == 0)
        return;
    MsiRecordSetStringA(record, 0, text);
    MsiProcessMessage(install, INSTALLMESSAGE_INFO, record);
    MsiCloseHandle(record);
}

// Reads property name into value (SETTINGS_TEXT_SIZE bytes); an overlong value is returned cut
// to SETTINGS_TEXT_SIZE - 1 characters and refused later by its length.
static void readProperty(MSIHANDLE install, const char *name, char *value) {
    DWORD size = SETTINGS_TEXT_SIZE;
    value[0] = '\0';
    UINT result = MsiGetPropertyA(install, name, value, &size);
    if (result == ERROR_MORE_DATA) {
        memset(value, 'x', SETTINGS_TEXT_SIZE - 1); // only its length matters now
        value[SETTINGS_TEXT_SIZE - 1] = '\0';
    } else if (result != ERROR_SUCCESS) {
        value[0] = '\0';
    }
}

// Fills value (SETTINGS_TEXT_SIZE bytes) from the earlier install's registry value name, if any.
static void readKept(const char *name, char *value) {
    HKEY key;
    value[0] = '\0';
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SETTINGS_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return;
    DWORD type = 0;
    DWORD size = SETTINGS_TEXT_SIZE - 1;
    if (RegQueryValueExA(key, name, NULL, &type, (BYTE *)value, &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        size = 0;
    value[size < SETTINGS_TEXT_SIZE ? size : SETTINGS_TEXT_SIZE - 1] = '\0';
    RegCloseKey(key);
}

// Joins three texts into out (LOG_LINE_SIZE bytes), cutting at its end.
static void joinLine(char *out, const char *a, const char *b, const char *c) {
    out[0] = '\0';
    strncat(out, a, LOG_LINE_SIZE - 1);
    strncat(out, b, LOG_LINE_SIZE - 1 - strlen(out));
    strncat(out, c, LOG_LINE_SIZE - 1 - strlen(out));
}

// The immediate custom action CheckLinkLampSettings: a property that is not given takes the
// earlier install's value (an upgrade keeps the choices), "-" clears one; then GATEWAY and MAC must
// pass the installers' rule and AUTOSTART be empty, 0 or 1. Sets the properties to the values to
// use (MAC joined by '-', AUTOSTART 0 or 1) and returns ERROR_SUCCESS, or logs why and returns
// ERROR_INSTALL_FAILURE, which ends the install with nothing changed; also when the per-user
// setup has installed LinkLamp for the installing user.
extern "C" __declspec(dllexport) UINT __stdcall CheckLinkLampSettings(MSIHANDLE install) {
    char gateway[SETTINGS_TEXT_SIZE];
    char mac[SETTINGS_TEXT_SIZE];
    char autostart[SETTINGS_TEXT_SIZE];
    char line[LOG_LINE_SIZE];
    readProperty(install, "GATEWAY", gateway);
    readProperty(install, "MAC", mac);
    readProperty(install, "AUTOSTART", autostart);
    // An empty property is one not given: it keeps the earlier value. "-" clears one (no
    // gateway or MAC is "-"); clearing the gateway also clears the MAC, which needs one.
    bool gatewayCleared = strcmp(gateway, "-") == 0;
    bool macCleared = strcmp(mac, "-") == 0 || (gatewayCleared && mac[0] == '\0');
    if (gatewayCleared)
        gateway[0] = '\0';
    else if (gateway[0] == '\0')
        readKept("Gateway", gateway);
    if (macCleared)
        mac[0] = '\0';
    else if (mac[0] == '\0')
        readKept("MAC", mac);
    if (autostart[0] == '\0')
        readKept("Autostart", autostart);

    // Not beside the per-user setup's install of this user: two installs, two Start-menu
    // entries, two LinkLamps started at log-on.
    HKEY perUser;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, PER_USER_KEY, 0, KEY_QUERY_VALUE, &perUser) ==
        ERROR_SUCCESS) {
        RegCloseKey(perUser);
        logLine(install, "LinkLamp: refused: LinkLamp is installed for this user by "
                         "linklamp-x.y.z-setup.exe; remove it first (Settings > Apps)");
        return ERROR_INSTALL_FAILURE;
    }

    char gatewayOut[SETTINGS_TEXT_SIZE];
    char macOut[SETTINGS_TEXT_SIZE];
    int which = 0;
    int result = checkSettings(gateway, mac, gatewayOut, macOut, &which);
    if (result != SETTING_OK) {
        joinLine(line, "LinkLamp: ", which == 0 ? "GATEWAY refused: " : "MAC refused: ",
                 settingMessage(result));
        logLine(install, line);
        return ERROR_INSTALL_FAILURE;
    }
    if (autostart[0] != '\0' && strcmp(autostart, "0") != 0 && strcmp(autostart, "1") != 0) {
        logLine(install, "LinkLamp: AUTOSTART refused: it is 1 (start LinkLamp at log-on) or 0.");
        return ERROR_INSTALL_FAILURE;
    }
    MsiSetPropertyA(install, "GATEWAY", gatewayOut);
    MsiSetPropertyA(install, "MAC", macOut);
    MsiSetPropertyA(install, "AUTOSTART", strcmp(autostart, "1") == 0 ? "1" : "0");
    // The shortcuts' arguments: the gateway, then the MAC.
    joinLine(line, gatewayOut, macOut[0] != '\0' ? " " : "", macOut);
    MsiSetPropertyA(install, "LINKLAMPARGUMENTS", line);
    joinLine(line, "LinkLamp: GATEWAY '", gatewayOut, "'");
    logLine(install, line);
    return ERROR_SUCCESS;
}

// How long a running LinkLamp is given to end after it was asked to close.
static const DWORD CLOSE_BOUND_MS = 20000;
static const DWORD CLOSE_STEP_MS = 1000;

// Asks the LinkLamp whose status window is window to close as its Exit does (WM_COMMAND with
// IDCANCEL, posted: a hung one holds up no one) once a second, and waits for its process to end,
// for at most *leftMs milliseconds, which it counts down. Returns true once the process ended.
static bool closeAndWait(HWND window, DWORD *leftMs) {
    DWORD processId = 0;
    (void)GetWindowThreadProcessId(window, &processId);
    HANDLE process = processId != 0 ? OpenProcess(SYNCHRONIZE, FALSE, processId) : NULL;
    bool ended = false;
    while (!ended && *leftMs > 0) {
        DWORD step = *leftMs < CLOSE_STEP_MS ? *leftMs : CLOSE_STEP_MS;
        *leftMs -= step;
        if (IsWindow(window))
            (void)PostMessageA(window, WM_COMMAND, IDCANCEL, 0);
        if (process != NULL) {
            ended = WaitForSingleObject(process, step) == WAIT_OBJECT_0;
        } else {
            // No handle to wait on: the window's end is all there is to see.
            Sleep(step);
            ended = !IsWindow(window);
        }
    }
    if (process != NULL)
        CloseHandle(process);
    return ended;
}

// Whether file name of folder (with its final backslash) exists and another program holds it so
// that it cannot be written or removed (a sharing or lock violation; a refusal of access is the
// installation's own matter).
static bool fileHeld(const char *folder, const char *name) {
    char path[MAX_PATH];
    path[0] = '\0';
    strncat(path, folder, MAX_PATH - 1);
    strncat(path, name, MAX_PATH - 1 - strlen(path));
    HANDLE file =
        CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return false;
    }
    DWORD error = GetLastError();
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// The immediate custom action CloseLinkLamp, before the files are replaced or removed: asks a
// LinkLamp of this session to close as its Exit does and waits for its process to end, for up
// to 20 s in all; then the installed files must be free. Returns ERROR_SUCCESS, or logs why
// and returns ERROR_INSTALL_FAILURE, which ends the installation with nothing changed: a file
// that cannot be replaced is never left behind.
extern "C" __declspec(dllexport) UINT __stdcall CloseLinkLamp(MSIHANDLE install) {
    DWORD leftMs = CLOSE_BOUND_MS;
    bool asked = false;
    for (;;) {
        HWND window = FindWindowA("LinkLampDlgClass", NULL);
        if (window == NULL)
            break;
        asked = true;
        if (!closeAndWait(window, &leftMs)) {
            logLine(install, "LinkLamp: refused: LinkLamp still runs 20 s after it was asked to "
                             "close; end it and try again (nothing was changed)");
            return ERROR_INSTALL_FAILURE;
        }
    }
    if (asked) {
        logLine(install, "LinkLamp: a running LinkLamp was closed");
        // StartLinkLampAgain starts the new one once the files are in place.
        MsiSetPropertyA(install, "LINKLAMPWASRUNNING", "1");
    }
    char folder[MAX_PATH];
    DWORD size = sizeof folder;
    if (MsiGetPropertyA(install, "INSTALLDIR", folder, &size) != ERROR_SUCCESS)
        folder[0] = '\0';
    static const char *const FILES[] = {"linklamp.exe", "linklampctl.exe", "README.txt", "LICENSE"};
    char line[LOG_LINE_SIZE];
    for (size_t i = 0; folder[0] != '\0' && i < sizeof FILES / sizeof FILES[0]; i++) {
        if (fileHeld(folder, FILES[i])) {
            joinLine(line, "LinkLamp: refused: ", FILES[i],
                     " is in use by another program; close it and try again (nothing was changed)");
            logLine(install, line);
            return ERROR_INSTALL_FAILURE;
        }
    }
    return ERROR_SUCCESS;
}

// The immediate custom action StartLinkLampAgain, after InstallFinalize of an install or upgrade
// that closed a running LinkLamp (LINKLAMPWASRUNNING): starts the installed linklamp.exe with the
// shortcuts' arguments, as the user who had it running, without waiting for it. Always returns
// ERROR_SUCCESS: the installation is done; a start that fails is logged.
extern "C" __declspec(dllexport) UINT __stdcall StartLinkLampAgain(MSIHANDLE install) {
    char folder[MAX_PATH];
    DWORD size = sizeof folder;
    if (MsiGetPropertyA(install, "INSTALLDIR", folder, &size) != ERROR_SUCCESS)
        return ERROR_SUCCESS;
    char arguments[SETTINGS_TEXT_SIZE * 2 + 2];
    size = sizeof arguments;
    if (MsiGetPropertyA(install, "LINKLAMPARGUMENTS", arguments, &size) != ERROR_SUCCESS)
        arguments[0] = '\0';
    char command[MAX_PATH + sizeof arguments + 4];
    command[0] = '\0';
    strncat(command, "\"", sizeof command - 1);
    strncat(command, folder, sizeof command - 1 - strlen(command));
    strncat(command, "linklamp.exe\"", sizeof command - 1 - strlen(command));
    if (arguments[0] != '\0') {
        strncat(command, " ", sizeof command - 1 - strlen(command));
        strncat(command, arguments, sizeof command - 1 - strlen(command));
    }
    STARTUPINFOA startup;
    PROCESS_INFORMATION process;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    if (!CreateProcessA(NULL, command, NULL, NULL, FALSE, 0, NULL, folder, &startup, &process)) {
        logLine(install, "LinkLamp: the closed LinkLamp could not be started again");
        return ERROR_SUCCESS;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    logLine(install, "LinkLamp: the closed LinkLamp was started again");
    return ERROR_SUCCESS;
}

// The immediate custom action ApplyAutostart, after the features' states are settled and an
// upgrade's migrated: the Startup shortcut's feature is installed exactly when AUTOSTART is 1, so
// an upgrade with AUTOSTART=0 takes the earlier install's shortcut away. Returns ERROR_SUCCESS,
// or ERROR_INSTALL_FAILURE when the state cannot be set.
extern "C" __declspec(dllexport) UINT __stdcall ApplyAutostart(MSIHANDLE install) {
    char autostart[SETTINGS_TEXT_SIZE];
    readProperty(install, "AUTOSTART", autostart);
    bool wanted = strcmp(autostart, "1") == 0;
    UINT result = MsiSetFeatureStateA(install, "Autostart",
                                      wanted ? INSTALLSTATE_LOCAL : INSTALLSTATE_ABSENT);
    if (result != ERROR_SUCCESS) {
        logLine(install, "LinkLamp: the Startup shortcut's feature state could not be set");
        return ERROR_INSTALL_FAILURE;
    }
    return ERROR_SUCCESS;
}
