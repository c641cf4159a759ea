// app/monitor_state.cpp: the state record, bounded status texts, the MAC text and the command line.
#include "app/monitor_state.h"

#include <stdarg.h>
#include <string.h>

#include "app/diag.h"
#include "app/text_format.h"

// Keeps the one state record and fills it at start-up. The record has static storage, so macValid
// is false and the texts are empty until parseCommandLine fills them. Neither start-up function
// takes stateLock, so both belong before the poller runs.
MonitorState monitor;

int monitorStartup(void) {
    monitor.stateLock = lockCreate();
    if (monitor.stateLock == NULL) {
        showMessage("FATAL ERROR: unable to create LINKLAMP lock\n");
        return -1;
    }
    monitor.pollIntervalMs = 10000;
    monitor.wakeSemaphore = semaphoreCreate();
    if (monitor.wakeSemaphore == NULL) {
        showMessage("FATAL ERROR: unable to create LINKLAMP semaphore\n");
        return -1;
    }
    return 0;
}

// A failed format gives 0 and an empty text, so the result can always serve as a length.
int formatStatusText(char *out, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int n = formatTextV(out, STATUS_TEXT_SIZE, format, args);
    va_end(args);
    return n < 0 ? 0 : n;
}

int parseMacText(const char *text) {
    return scanMacText(text, monitor.mac);
}

int parseCommandLine(const char *commandLine) {
    const char *space = strchr(commandLine, ' ');
    if (space == NULL) {
        copyText(monitor.gateway, sizeof monitor.gateway, commandLine);
        return 0;
    }
    size_t hostLength = (size_t)(space - commandLine);
    if (hostLength > sizeof monitor.gateway - 1)
        hostLength = sizeof monitor.gateway - 1;
    memcpy(monitor.gateway, commandLine, hostLength);
    monitor.gateway[hostLength] = '\0';
    // Everything after the first space counts as MAC text. With "gw 1-2-3", scanning yields 3, so
    // the call fails with gateway and mac[0] to mac[2] already overwritten.
    copyText(monitor.macText, sizeof monitor.macText, space + 1);
    if (parseMacText(monitor.macText) == 6) {
        monitor.macValid = true;
        return 0;
    }
    showMessage("ERROR: MAC Address format: xx-xx-xx-xx-xx-xx");
    return -1;
}
