// app/text_rules.cpp: white space, control bytes, hexadecimal digits, the cut copy and the MAC
// text's fields.
#include "app/text_rules.h"

#include <string.h>

bool isWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool isControlByte(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

bool hasControlBytes(const char *text, size_t length) {
    for (size_t i = 0; i < length; i++)
        if (isControlByte((unsigned char)text[i]))
            return true;
    return false;
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool hexPairValue(const char *p, unsigned char *value) {
    int high = hexDigitValue(p[0]);
    int low = high < 0 ? -1 : hexDigitValue(p[1]);
    if (low < 0)
        return false;
    *value = (unsigned char)(high * 16 + low);
    return true;
}

char hexDigitChar(unsigned value) {
    return "0123456789abcdef"[value & 15];
}

size_t copyText(char *dst, size_t dstSize, const char *src) {
    if (dstSize == 0)
        return 0;
    size_t n = strnlen(src, dstSize - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
    return n;
}

void macColonsToDashes(char *dst, size_t size, const char *text) {
    copyText(dst, size, text);
    for (char *p = dst; *p != '\0'; p++)
        if (*p == ':')
            *p = '-';
}

// Reads one field the way the %x conversion does: white space, an optional sign, an optional
// 0x / 0X prefix, then as many hexadecimal digits as follow. Returns false when no digit was
// found; the value keeps its low 32 bits and a minus sign negates it as an unsigned number.
static bool scanHexField(const char **cursor, uint32_t *value) {
    const char *p = *cursor;
    while (isWhiteSpace(*p))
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

int scanMacText(const char *text, uint32_t mac[6]) {
    const char *p = text;
    while (isWhiteSpace(*p))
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
        mac[i] = value;
        fields++;
    }
    return fields;
}
