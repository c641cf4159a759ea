// client/usage_units.h: durations and byte counts of the usage records as a person writes and
// reads them ("100h", "50GB", "3h 25m", "1.2 GiB"), for the clients' tables and thresholds.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum { USAGE_UNIT_TEXT_SIZE = 24 }; // "106751991167300d 15h" and "16.0 EiB", with room to spare

// Reads a duration: a whole number from 1 and its unit, s, m, h or d ("90m", "100h", "3d"),
// into *seconds. False for anything else, and past 100 years.
bool readDuration(const char *text, uint64_t *seconds);

// Reads a size: a whole number from 1, alone (bytes) or with a unit B, kB, MB, GB, TB, PB
// (powers of 1000) or KiB, MiB, GiB, TiB, PiB (powers of 1024), in any case ("50GB", "500MiB",
// "1048576"), into *bytes. False for anything else, and past 64 bits.
bool readSize(const char *text, uint64_t *bytes);

// A duration in its two largest units: "0s", "45s", "12m 5s", "3h 25m", "2d 4h" (negative
// seconds as 0s), into out (size bytes, cut).
void formatDuration(int64_t seconds, char *out, size_t size);

// A byte count: "56 B" below 1 KiB, else one decimal (cut, not rounded) of the largest power of
// 1024 it reaches: "1.2 KiB", "51.2 GiB", into out (size bytes, cut).
void formatSize(uint64_t bytes, char *out, size_t size);
