// client/usage_units.cpp: durations and byte counts as a person writes and reads them.
#include "client/usage_units.h"

#include "app/text_format.h"

namespace {

// Reads the leading digits of text (no leading zero, at least 1) into *value, at most limit;
// *end gets the first byte after them. False without digits or past limit.
bool readWhole(const char *text, uint64_t limit, uint64_t *value, const char **end) {
    const char *p = text;
    uint64_t n = 0;
    while (*p >= '0' && *p <= '9') {
        unsigned digit = (unsigned)(*p - '0');
        if (n > (limit - digit) / 10u)
            return false;
        n = n * 10u + digit;
        p++;
    }
    if (p == text || n == 0 || (p - text > 1 && text[0] == '0'))
        return false;
    *value = n;
    *end = p;
    return true;
}

// True when text is word, letters in any case.
bool sameWord(const char *text, const char *word) {
    for (; *text != '\0' && *word != '\0'; text++, word++) {
        char a = *text >= 'A' && *text <= 'Z' ? (char)(*text - 'A' + 'a') : *text;
        char b = *word >= 'A' && *word <= 'Z' ? (char)(*word - 'A' + 'a') : *word;
        if (a != b)
            return false;
    }
    return *text == '\0' && *word == '\0';
}

} // namespace

bool readDuration(const char *text, uint64_t *seconds) {
    static const struct {
        char unit;
        uint64_t seconds;
    } UNITS[] = {{'s', 1}, {'m', 60}, {'h', 3600}, {'d', 86400}};
    const uint64_t MOST = 100ull * 366u * 86400u;
    uint64_t n;
    const char *end;
    if (!readWhole(text, MOST, &n, &end) || end[0] == '\0' || end[1] != '\0')
        return false;
    for (const auto &u : UNITS)
        if (end[0] == u.unit && n <= MOST / u.seconds) {
            *seconds = n * u.seconds;
            return true;
        }
    return false;
}

bool readSize(const char *text, uint64_t *bytes) {
    static const struct {
        const char *unit;
        uint64_t bytes;
    } UNITS[] = {{"", 1},
                 {"B", 1},
                 {"kB", 1000ull},
                 {"MB", 1000000ull},
                 {"GB", 1000000000ull},
                 {"TB", 1000000000000ull},
                 {"PB", 1000000000000000ull},
                 {"KiB", 1ull << 10},
                 {"MiB", 1ull << 20},
                 {"GiB", 1ull << 30},
                 {"TiB", 1ull << 40},
                 {"PiB", 1ull << 50}};
    uint64_t n;
    const char *end;
    if (!readWhole(text, UINT64_MAX, &n, &end))
        return false;
    for (const auto &u : UNITS)
        if (sameWord(end, u.unit)) {
            if (n > UINT64_MAX / u.bytes)
                return false;
            *bytes = n * u.bytes;
            return true;
        }
    return false;
}

void formatDuration(int64_t seconds, char *out, size_t size) {
    uint64_t s = seconds > 0 ? (uint64_t)seconds : 0u;
    unsigned long long days = s / 86400u, hours = s / 3600u % 24u, minutes = s / 60u % 60u,
                       rest = s % 60u;
    if (days > 0)
        (void)formatText(out, size, "%llud %lluh", days, hours);
    else if (hours > 0)
        (void)formatText(out, size, "%lluh %llum", hours, minutes);
    else if (minutes > 0)
        (void)formatText(out, size, "%llum %llus", minutes, rest);
    else
        (void)formatText(out, size, "%llus", rest);
}

void formatSize(uint64_t bytes, char *out, size_t size) {
    static const char *const UNITS[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024u) {
        (void)formatText(out, size, "%u B", (unsigned)bytes);
        return;
    }
    int k = 0;
    uint64_t unit = 1024u;
    while (k < 5 && bytes / unit >= 1024u) {
        unit <<= 10;
        k++;
    }
    unsigned long long whole = bytes / unit;
    unsigned tenth = (unsigned)((bytes % unit) * 10u / unit); // below 2^60 * 10: no overflow
    (void)formatText(out, size, "%llu.%u %s", whole, tenth, UNITS[k]);
}
