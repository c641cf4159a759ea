// tests/fuzz/mac_text_fuzz.cpp: fuzz target for parseMacText: its contract, and its fields and
// result against the C library's sscanf with "%x-%x-%x-%x-%x-%x".
//
// Two kinds of input are not compared with the C library, because there the C library's
// behaviour is not the defined one and ours is chosen on purpose:
//   - "0x" or "0X" with no hexadecimal digit after it: glibc converts 0 and swallows the 'x'
//     (so "0x-1-2-3-4-5" gives six fields); we read the number 0 followed by the character 'x',
//     which ends the text there. The C standard makes it a matching failure.
//   - a field of more than 16 significant digits: glibc saturates it to 0xFFFFFFFF; we keep its
//     low 32 bits, as glibc itself does up to 16 digits. The C standard leaves it undefined.
// For those inputs only the contract is checked.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "app/monitor_state.h"
#include "tests/fuzz/fuzz_check.h"

enum { MAX_TEXT = 512 };

static bool isScanBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

static bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// True when the text holds one of the two forms that are not compared (above).
static bool outsideComparison(const std::string &text) {
    for (size_t i = 0; i + 1 < text.size(); i++)
        if (text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
            (i + 2 >= text.size() || !isHex(text[i + 2])))
            return true;
    size_t i = 0;
    while (i < text.size()) {
        if (!isHex(text[i])) {
            i++;
            continue;
        }
        while (i < text.size() && text[i] == '0')
            i++;
        size_t significant = 0;
        while (i < text.size() && isHex(text[i])) {
            significant++;
            i++;
        }
        if (significant > 16)
            return true;
    }
    return false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > MAX_TEXT)
        return 0;
    std::string text((const char *)data, strnlen((const char *)data, size));

    // Fields that are not converted keep what they held: start both sides from the same marks.
    uint32_t before[6];
    for (int i = 0; i < 6; i++)
        before[i] = 0xA5A50000u + (uint32_t)i;
    memcpy(monitor.mac, before, sizeof before);
    int fields = parseMacText(text.c_str());

    bool blank = true;
    for (char c : text)
        blank = blank && isScanBlank(c);
    FUZZ_CHECK(blank ? fields == -1 : (fields >= 0 && fields <= 6));
    if (fields <= 0)
        FUZZ_CHECK(memcmp(monitor.mac, before, sizeof before) == 0);
    for (int i = fields < 0 ? 0 : fields; i < 6; i++)
        FUZZ_CHECK(monitor.mac[i] == before[i]);

    if (outsideComparison(text))
        return 0;
    unsigned int expected[6];
    for (int i = 0; i < 6; i++)
        expected[i] = before[i];
    int converted = sscanf(text.c_str(), "%x-%x-%x-%x-%x-%x", &expected[0], &expected[1],
                           &expected[2], &expected[3], &expected[4], &expected[5]);
    FUZZ_CHECK(fields == (converted == EOF ? -1 : converted));
    for (int i = 0; i < 6; i++)
        FUZZ_CHECK(monitor.mac[i] == expected[i]);
    return 0;
}
