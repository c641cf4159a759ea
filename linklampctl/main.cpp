// linklampctl/main.cpp: entry of linklampctl, the LinkLamp command-line client.
#include <stdio.h>

#include "linklampctl/ctl.h"
#include "net/sockio.h"

int main(int argc, char **argv) {
    int code = parseArguments(argc, argv);
    if (code >= 0)
        return code;
    if (socketLibraryStartup() != 0) {
        fprintf(stderr, "linklampctl: WINSOCK startup error\n");
        return CTL_NO_ANSWER;
    }
    switch (ctl.command) {
    case CMD_STATUS:
        code = runStatus();
        break;
    case CMD_LIST:
        code = runList();
        break;
    case CMD_DIAL:
        code = runDialOrHangup(true);
        break;
    case CMD_HANGUP:
        code = runDialOrHangup(false);
        break;
    case CMD_WAKE:
        code = runWake();
        break;
    case CMD_WATCH:
        code = runWatch();
        break;
    default:
        code = CTL_USAGE;
        break;
    }
    (void)socketLibraryCleanup();
    return code;
}
