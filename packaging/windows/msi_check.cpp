// packaging/windows/msi_check.cpp: msi-check.dll, the MSI's custom actions: the check of the
// public properties GATEWAY, MAC and AUTOSTART by the installers' one rule (settings_rules.h), with
// the earlier install's values kept for those not given, and the closing of a running LinkLamp.
#include <windows.h>

#include <msi.h>
#include <msiquery.h>
#include <string.h>

#include "packaging/windows/settings_rules.h"

// Where the MSI's install keeps its choices (the Registry table writes them).
static const char SETTINGS_KEY[] = "Software\\LinkLamp";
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
// ERROR_INSTALL_FAILURE, which ends the install with nothing changed.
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

// The immediate custom action CloseLinkLamp: asks a LinkLamp of this session to close as its
// Exit does (WM_COMMAND with IDCANCEL to the status window), for up to about ten seconds, so its
// files can be replaced or removed. Always returns ERROR_SUCCESS.
extern "C" __declspec(dllexport) UINT __stdcall CloseLinkLamp(MSIHANDLE install) {
    bool asked = false;
    for (int round = 0; round < 50; round++) {
        HWND window = FindWindowA("LinkLampDlgClass", NULL);
        if (window == NULL)
            break;
        DWORD_PTR answer = 0;
        SendMessageTimeoutA(window, WM_COMMAND, IDCANCEL, 0, SMTO_ABORTIFHUNG, 2000, &answer);
        asked = true;
        Sleep(200);
    }
    if (asked) {
        logLine(install, "LinkLamp: a running LinkLamp was asked to close");
        Sleep(1000);
    }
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
