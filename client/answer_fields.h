// client/answer_fields.h: the fields the gateway's details, usage and history answers share:
// decimal numbers, byte counts with "-" for none, and words of printable ASCII.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Reads a decimal number of 1 to 20 digits (no sign, no leading zero but "0") of length bytes
// into *out, at most limit; false (and *out untouched) for anything else.
bool readAnswerNumber(const char *text, size_t length, uint64_t limit, uint64_t *out);

// A byte count field: "-" (none: *has false, *out 0) or a decimal number (*has true); false
// for anything else.
bool readAnswerCount(const char *text, size_t length, bool *has, uint64_t *out);

// True when the length bytes at text (at least one) are each printable ASCII other than a space.
bool isAnswerWord(const char *text, size_t length);
