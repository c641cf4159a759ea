// app/monitor_state.cpp: the state record, bounded status texts, the MAC text and the command line.
#include "app/monitor_state.h"

#include <stdarg.h>
#include <string.h>

#include "app/diag.h"
#include "app/text_format.h"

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

int formatStatusText(char *out, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int n = formatTextV(out, STATUS_TEXT_SIZE, format, args);
    va_end(args);
    return n < 0 ? 0 : n;
}

size_t copyText(char *dst, size_t dstSize, const char *src) {
    if (dstSize == 0)
        return 0;
    size_t n = strnlen(src, dstSize - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
    return n;
}

static bool isScanSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

static int hexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads one field the way the %x conversion does: white space, an optional sign, an optional
// 0x / 0X prefix, then as many hexadecimal digits as follow. Returns false when no digit was
// found; the value keeps its low 32 bits and a minus sign negates it as an unsigned number.
static bool scanHexField(const char **cursor, uint32_t *value) {
    const char *p = *cursor;
    while (isScanSpace(*p))
        p++;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        p++;
    }
    // A "0x" that no digit follows is the number 0 followed by 'x'.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hexDigitValue(p[2]) >= 0)
        p += 2;
    if (hexDigitValue(*p) < 0)
        return false;
    uint32_t v = 0;
    for (int d; (d = hexDigitValue(*p)) >= 0; p++)
        v = (v << 4) | (uint32_t)d;
    *value = negative ? 0u - v : v;
    *cursor = p;
    return true;
}

int parseMacText(const char *text) {
    const char *p = text;
    while (isScanSpace(*p))
        p++;
    if (*p == '\0')
        return -1;
    p = text;
    int fields = 0;
    for (int i = 0; i < 6; i++) {
        if (i > 0) {
            if (*p != '-')
                break;
            p++;
        }
        uint32_t value;
        if (!scanHexField(&p, &value))
            break;
        monitor.mac[i] = value;
        fields++;
    }
    return fields;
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
    copyText(monitor.macText, sizeof monitor.macText, space + 1);
    if (parseMacText(monitor.macText) == 6) {
        monitor.macValid = true;
        return 0;
    }
    showMessage("ERROR: MAC Address format: xx-xx-xx-xx-xx-xx");
    return -1;
}
