// tests/unit/text_rules_test.cpp: the one white-space rule and the hexadecimal digits.
#include <ctype.h>
#include <gtest/gtest.h>

#include "app/text_rules.h"

namespace {

TEST(TextRules, WhiteSpaceIsTheCLocalesForEveryByte) {
    for (int c = 0; c < 256; c++)
        EXPECT_EQ(isWhiteSpace((char)c), c < 128 && isspace(c) != 0) << c;
    EXPECT_FALSE(isWhiteSpace((char)0xA0)); // the space of names as they travel
}

TEST(TextRules, HexDigitsBothWays) {
    for (int c = 0; c < 256; c++) {
        int expected = -1;
        if (c >= '0' && c <= '9')
            expected = c - '0';
        else if (c >= 'a' && c <= 'f')
            expected = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            expected = c - 'A' + 10;
        EXPECT_EQ(hexDigitValue((char)c), expected) << c;
    }
    const char digits[] = "0123456789abcdef";
    for (unsigned v = 0; v < 40; v++)
        EXPECT_EQ(hexDigitChar(v), digits[v & 15]) << v;
}

} // namespace
