// linklampctl/codepage.h: connection names between the gateway's code page (cp1252, Latin-1 or
// UTF-8, ctl.codepage) and the text a user types and reads.
#pragma once

#include <stddef.h>

// Decodes the bytes of name (in ctl.codepage) into UTF-8 in out (size bytes, cut at a whole
// character, always terminated). With safe, every C0 and C1 control character and DEL becomes
// '?'. Bytes that are no character of the code page (invalid UTF-8; cp1252's five unassigned
// bytes decode as the C1 characters of the same number) become U+FFFD.
void decodeName(const char *name, bool safe, char *out, size_t size);

// The bytes of name as the platform's plain output writes them, into out (size bytes): decoded
// to UTF-8 where names are converted (consoleConvertsNames), else the bytes as they are; either
// way every control character is '?', so that no name can drive a terminal.
void shownName(const char *name, char *out, size_t size);

// Encodes UTF-8 text into the gateway's code page in out (size bytes). Returns 1 when done, 0
// when text is not UTF-8 (out then holds its bytes as they are), -1 when a character has no
// byte in the code page.
int encodeName(const char *text, char *out, size_t size);
