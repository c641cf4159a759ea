// client/codepage.h: connection names between the gateway's code page (cp1252, Latin-1 or
// UTF-8) and the text a user types and reads.
#pragma once

#include <stddef.h>

// The code pages a gateway's names may be in.
enum CtlCodepage { CODEPAGE_CP1252 = 0, CODEPAGE_LATIN1 = 1, CODEPAGE_UTF8 = 2 };

// Reads a code page's word ("cp1252", "latin1", "utf8": linklampctl's --codepage and
// linklamp-web's codepage key) into *page; 0, or -1 for any other word.
int codepageFromWord(const char *word, CtlCodepage *page);
// The word of page.
const char *codepageWord(CtlCodepage page);

// Decodes the bytes of name (in page) into UTF-8 in out (size bytes, cut at a whole
// character, always terminated). With safe, every C0 and C1 control character and DEL becomes
// '?'. Bytes that are no character of the code page (invalid UTF-8; cp1252's five unassigned
// bytes decode as the C1 characters of the same number) become U+FFFD.
void decodeName(CtlCodepage page, const char *name, bool safe, char *out, size_t size);

// The bytes of name as the platform's plain output writes them, into out (size bytes): decoded
// from page to UTF-8 with decode (where names are converted: consoleConvertsNames), else the
// bytes as they are; either way every control character is '?', so that no name can drive a
// terminal.
void shownName(CtlCodepage page, bool decode, const char *name, char *out, size_t size);

// Encodes UTF-8 text into the code page page in out (size bytes). Returns 1 when done, 0
// when text is not UTF-8 (out then holds its bytes as they are), -1 when a character has no
// byte in the code page.
int encodeName(CtlCodepage page, const char *text, char *out, size_t size);
