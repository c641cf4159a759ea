// packaging/windows/setup_check.cpp: settings-check.exe, which the NSIS installer runs to check the
// gateway and MAC address typed on its page or given as switches, by the one rule of
// settings_rules.h.
//
//   settings-check.exe GATEWAY MAC
// Exit code 0 with "GATEWAY MAC" as they go into the shortcuts (trimmed, the MAC joined by '-';
// neither holds a space) on standard output, or 1 with the sentence that says what is wrong.
#include <stdio.h>
#include <string.h>

#include "packaging/windows/settings_rules.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        fputs("usage: settings-check.exe GATEWAY MAC", stdout);
        return 2;
    }
    char gateway[SETTINGS_TEXT_SIZE];
    char mac[SETTINGS_TEXT_SIZE];
    int which = 0;
    int result = checkSettings(argv[1], argv[2], gateway, mac, &which);
    if (result != SETTING_OK) {
        fputs(settingMessage(result), stdout);
        return 1;
    }
    fputs(gateway, stdout);
    fputs(" ", stdout);
    fputs(mac, stdout);
    return 0;
}
