// app/text_rules.h: the character rules every program reads texts by, the cut copy and the MAC
// text's reading; the one place each rule is written.
#pragma once

#include <stddef.h>
#include <stdint.h>

// True for the white space of the C locale: space, tab, line feed, carriage return, vertical tab
// and form feed. 0xA0 is not white space.
bool isWhiteSpace(char c);

// True for a control byte: below 0x20, or 0x7F.
bool isControlByte(unsigned char c);

// True when any of the length bytes of text is a control byte.
bool hasControlBytes(const char *text, size_t length);

// The value of a hexadecimal digit (0-9, a-f, A-F), or -1 for any other character.
int hexDigitValue(char c);

// Reads the two hexadecimal digits at p into *value. False (and *value unchanged) when either is
// no hexadecimal digit.
bool hexPairValue(const char *p, unsigned char *value);

// The lower-case hexadecimal digit of value's low four bits.
char hexDigitChar(unsigned value);

// Copies src into dst of size dstSize, cutting it to dstSize - 1 characters; returns the length.
size_t copyText(char *dst, size_t dstSize, const char *src);

// Copies a MAC text into dst (size bytes, cut) with every ':' written as '-': the separators
// are read alike, and the fields by the dashed form's rule.
void macColonsToDashes(char *dst, size_t size, const char *text);

// Converts text by the "%x-%x-%x-%x-%x-%x" rule into mac. Returns the number of fields converted
// (6 means success) or -1 for an empty or blank text. Fields converted before a failure keep
// their new values.
int scanMacText(const char *text, uint32_t mac[6]);
