// linklampd/daemon_log.cpp: log lines on standard error, quoting of network bytes, the clock.
#include "linklampd/daemon_log.h"

#include <arpa/inet.h>
#include <stdarg.h>
#include <stdio.h>
#include <time.h>

// Text that is too long is cut, not overrun: a log line keeps at most 2047 bytes of its message.
// quoteBytes and formatEndpoint return out, so a call can stand directly as an argument of
// logLine.
void logLine(const char *format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0)
        return;
    fprintf(stderr, "linklampd: %s\n", text);
    fflush(stderr);
}

const char *quoteBytes(const void *data, size_t length, char *out, size_t size) {
    static const char HEX[] = "0123456789abcdef";
    const unsigned char *bytes = (const unsigned char *)data;
    size_t used = 0;
    // Two quotes and the NUL need 3 bytes; a smaller buffer gets an empty string.
    if (size < 3) {
        if (size > 0)
            out[0] = '\0';
        return out;
    }
    out[used++] = '\'';
    for (size_t i = 0; i < length; i++) {
        unsigned char c = bytes[i];
        char piece[4];
        size_t pieceLength;
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '\'') {
            piece[0] = (char)c;
            pieceLength = 1;
        } else if (c == '\\' || c == '\'') {
            piece[0] = '\\';
            piece[1] = (char)c;
            pieceLength = 2;
        } else {
            // A newline (0x0A) becomes \x0a, so quoted input cannot split a log line.
            piece[0] = '\\';
            piece[1] = 'x';
            piece[2] = HEX[c >> 4];
            piece[3] = HEX[c & 15];
            pieceLength = 4;
        }
        // A piece goes in whole or not at all: with size 8, one four-byte escape fits (1 + 4 + 2 =
        // 7), a second does not.
        if (used + pieceLength + 2 > size)
            break; // room is kept for the closing quote and the NUL
        for (size_t k = 0; k < pieceLength; k++)
            out[used++] = piece[k];
    }
    out[used++] = '\'';
    out[used] = '\0';
    return out;
}

// Takes address in network byte order but port in host order.
const char *formatEndpoint(uint32_t address, uint16_t port, char *out, size_t size) {
    struct in_addr a;
    a.s_addr = address;
    char dotted[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &a, dotted, sizeof dotted) == NULL)
        snprintf(dotted, sizeof dotted, "?");
    snprintf(out, size, "%s:%u", dotted, (unsigned)port);
    return out;
}

// Setting the wall clock does not move this time; only differences between results mean anything.
int64_t monotonicMs(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}
