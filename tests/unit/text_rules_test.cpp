// tests/unit/text_rules_test.cpp: the one white-space rule and the hexadecimal digits.
#include <gtest/gtest.h>

#include <string>

#include "app/text_rules.h"

namespace {

TEST(TextRules, WhiteSpaceIsTheCLocalesForEveryByte) {
    // The C locale's white space: tab, line feed, vertical tab, form feed, carriage return and
    // space; no other byte, none of 128 and above.
    const std::string white = "\t\n\v\f\r ";
    for (int c = 0; c < 256; c++)
        EXPECT_EQ(isWhiteSpace((char)c), c != 0 && white.find((char)c) != std::string::npos) << c;
    EXPECT_FALSE(isWhiteSpace((char)0xA0)); // the space of names as they travel
}

TEST(TextRules, HexDigitsBothWays) {
    const struct {
        char digit;
        int value;
    } DIGITS[] = {{'0', 0},  {'1', 1},  {'2', 2},  {'3', 3},  {'4', 4},  {'5', 5},
                  {'6', 6},  {'7', 7},  {'8', 8},  {'9', 9},  {'a', 10}, {'b', 11},
                  {'c', 12}, {'d', 13}, {'e', 14}, {'f', 15}, {'A', 10}, {'B', 11},
                  {'C', 12}, {'D', 13}, {'E', 14}, {'F', 15}};
    for (int c = 0; c < 256; c++) {
        int expected = -1; // every byte not in the table
        for (const auto &d : DIGITS)
            if ((unsigned char)d.digit == c)
                expected = d.value;
        EXPECT_EQ(hexDigitValue((char)c), expected) << c;
    }
    const char digits[] = "0123456789abcdef";
    for (unsigned v = 0; v < 40; v++)
        EXPECT_EQ(hexDigitChar(v), digits[v & 15]) << v;
}

} // namespace
