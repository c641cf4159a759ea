// client/codepage.cpp: decoding and encoding names by the gateway's code page.
#include "client/codepage.h"

#include <stdint.h>
#include <string.h>

// Windows-1252's characters of the bytes 0x80 to 0x9F; the five unassigned ones as the C1
// characters of the same number, as Windows' own conversion gives them.
static const uint16_t CP1252_HIGH[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

enum { REPLACEMENT = 0xFFFD };

// The code pages by their words, in CtlCodepage's order.
static const char *const CODEPAGE_WORDS[] = {"cp1252", "latin1", "utf8"};

int codepageFromWord(const char *word, CtlCodepage *page) {
    for (int k = 0; k < 3 && word != NULL; k++) {
        if (strcmp(word, CODEPAGE_WORDS[k]) == 0) {
            *page = (CtlCodepage)k;
            return 0;
        }
    }
    return -1;
}

const char *codepageWord(CtlCodepage page) {
    return (unsigned)page < 3 ? CODEPAGE_WORDS[page] : "cp1252";
}

// Reads one UTF-8 character at p: its code point and byte count, or false for an ill-formed
// sequence (overlong forms, surrogates, above U+10FFFF).
static bool readUtf8(const unsigned char *p, uint32_t *code, int *length) {
    unsigned c = p[0];
    int follow;
    uint32_t lowest;
    if (c < 0x80) {
        *code = c;
        *length = 1;
        return true;
    } else if (c >= 0xC2 && c <= 0xDF) {
        follow = 1, lowest = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        follow = 2, lowest = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        follow = 3, lowest = 0x10000;
    } else {
        return false;
    }
    uint32_t value = c & (0x3Fu >> follow);
    for (int i = 1; i <= follow; i++) {
        if ((p[i] & 0xC0) != 0x80)
            return false;
        value = (value << 6) | (p[i] & 0x3Fu);
    }
    if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return false;
    *code = value;
    *length = follow + 1;
    return true;
}

// The next character of name in the code page: its code point and byte count.
static void nextCharacter(CtlCodepage page, const unsigned char *p, uint32_t *code, int *length) {
    switch (page) {
    case CODEPAGE_UTF8:
        if (!readUtf8(p, code, length)) {
            *code = REPLACEMENT;
            *length = 1;
        }
        return;
    case CODEPAGE_LATIN1:
        *code = p[0];
        break;
    case CODEPAGE_CP1252:
        *code = p[0] >= 0x80 && p[0] <= 0x9F ? CP1252_HIGH[p[0] - 0x80] : p[0];
        break;
    }
    *length = 1;
}

static bool isControl(uint32_t code) {
    return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

// Writes the n bytes at out + *used, when they fit in size - 1 bytes; false when they do not.
static bool putBytes(const unsigned char *bytes, size_t n, char *out, size_t size, size_t *used) {
    if (*used + n >= size)
        return false;
    memcpy(out + *used, bytes, n);
    *used += n;
    return true;
}

// Writes code as UTF-8 at out + *used, when it fits in size - 1 bytes; false when it does not.
static bool putUtf8(uint32_t code, char *out, size_t size, size_t *used) {
    unsigned char bytes[4];
    size_t n;
    if (code < 0x80) {
        bytes[0] = (unsigned char)code, n = 1;
    } else if (code < 0x800) {
        bytes[0] = (unsigned char)(0xC0 | (code >> 6));
        bytes[1] = (unsigned char)(0x80 | (code & 0x3F)), n = 2;
    } else if (code < 0x10000) {
        bytes[0] = (unsigned char)(0xE0 | (code >> 12));
        bytes[1] = (unsigned char)(0x80 | ((code >> 6) & 0x3F));
        bytes[2] = (unsigned char)(0x80 | (code & 0x3F)), n = 3;
    } else {
        bytes[0] = (unsigned char)(0xF0 | (code >> 18));
        bytes[1] = (unsigned char)(0x80 | ((code >> 12) & 0x3F));
        bytes[2] = (unsigned char)(0x80 | ((code >> 6) & 0x3F));
        bytes[3] = (unsigned char)(0x80 | (code & 0x3F)), n = 4;
    }
    return putBytes(bytes, n, out, size, used);
}

// Writes name (in page) into out, character by character, cut at a character's end: each as UTF-8
// (asBytes false) or as the name's own bytes (asBytes true), with safe a control character as
// '?'.
static void writeName(CtlCodepage page, const char *name, bool safe, bool asBytes, char *out,
                      size_t size) {
    if (size == 0)
        return;
    size_t used = 0;
    const unsigned char *p = (const unsigned char *)name;
    while (*p != '\0') {
        uint32_t code;
        int length;
        nextCharacter(page, p, &code, &length);
        bool replaced = safe && isControl(code);
        if (replaced)
            code = '?';
        bool fits = asBytes && !replaced ? putBytes(p, (size_t)length, out, size, &used)
                                         : putUtf8(code, out, size, &used);
        if (!fits)
            break;
        p += length;
    }
    out[used] = '\0';
}

void decodeName(CtlCodepage page, const char *name, bool safe, char *out, size_t size) {
    writeName(page, name, safe, false, out, size);
}

void shownName(CtlCodepage page, bool decode, const char *name, char *out, size_t size) {
    writeName(page, name, true, !decode, out, size);
}

// The code page's byte for code, or -1.
static int codepageByte(CtlCodepage page, uint32_t code) {
    if (code < 0x80)
        return (int)code;
    if (page == CODEPAGE_LATIN1)
        return code <= 0xFF ? (int)code : -1;
    for (int i = 0; i < 32; i++)
        if (CP1252_HIGH[i] == code)
            return 0x80 + i;
    return code >= 0xA0 && code <= 0xFF ? (int)code : -1;
}

int encodeName(CtlCodepage page, const char *text, char *out, size_t size) {
    if (size == 0)
        return 0;
    size_t textLength = strlen(text);
    // Not UTF-8: the bytes as they are (typed in the gateway's code page already).
    for (const unsigned char *p = (const unsigned char *)text; *p != '\0';) {
        uint32_t code;
        int length;
        if (!readUtf8(p, &code, &length)) {
            size_t n = textLength < size - 1 ? textLength : size - 1;
            memcpy(out, text, n);
            out[n] = '\0';
            return 0;
        }
        p += length;
    }
    if (page == CODEPAGE_UTF8) {
        size_t n = textLength < size - 1 ? textLength : size - 1;
        memcpy(out, text, n);
        out[n] = '\0';
        return 1;
    }
    size_t used = 0;
    for (const unsigned char *p = (const unsigned char *)text; *p != '\0';) {
        uint32_t code;
        int length;
        (void)readUtf8(p, &code, &length);
        int byte = codepageByte(page, code);
        if (byte < 0) {
            out[used] = '\0';
            return -1;
        }
        if (used + 1 >= size)
            break;
        out[used++] = (char)byte;
        p += length;
    }
    out[used] = '\0';
    return 1;
}
