// tests/unit/mac_text_test.cpp: the MAC text rule, "%x-%x-%x-%x-%x-%x" field by field.
#include <gtest/gtest.h>

#include "app/monitor_state.h"
#include "tests/support/test_state.h"

namespace {

// One text with the expected return value and the six fields afterwards. The return value is the
// number of fields converted, or -1 when the text ends before anything could be converted, as
// scanf returns EOF.
struct MacCase {
    const char *text;
    int fields;
    uint32_t mac[6];
};

class MacTextTest : public ::testing::TestWithParam<MacCase> {
  protected:
    // parseMacText writes into the global monitor, which all tests here share.
    void SetUp() override { resetMonitorForTest(); }
};

// No text in the table converts to this value, so a field that still holds it was not written.
const uint32_t SEVENS = 0x77;

TEST_P(MacTextTest, ConvertsFieldsLikeTheScanFormat) {
    const MacCase &c = GetParam();
    for (uint32_t &v : monitor.mac)
        v = SEVENS; // fields that do not convert keep this
    EXPECT_EQ(parseMacText(c.text), c.fields) << c.text;
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(monitor.mac[i], c.mac[i]) << c.text << " field " << i;
}

const uint32_t S = SEVENS;
// As in scanf, white space is skipped before a number but not before a '-': "- 4" converts, while
// "00 -11" stops after one field. A field may have a sign, a 0x prefix or more than two digits;
// "-1" wraps to FFFFFFFF. Text after the sixth field is ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, MacTextTest,
    ::testing::Values(MacCase{"00-11-22-33-44-55", 6, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
                      MacCase{"0-1-2-3-4-5", 6, {0, 1, 2, 3, 4, 5}},
                      MacCase{"0a-0B-0c-0D-0e-0F", 6, {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}},
                      MacCase{"1ff-0-0-0-0-0", 6, {0x1FF, 0, 0, 0, 0, 0}},
                      MacCase{"  \t00-11-22-33-44-55", 6, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
                      MacCase{"0x10-0X20-+3- 4-5-6", 6, {0x10, 0x20, 3, 4, 5, 6}},
                      MacCase{"-1-2-3-4-5-6", 6, {0xFFFFFFFFu, 2, 3, 4, 5, 6}},
                      MacCase{
                          "00-11-22-33-44-55 and more", 6, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
                      MacCase{"00-11-22-33-44-55-66", 6, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
                      MacCase{"00:11:22:33:44:55", 1, {0, S, S, S, S, S}},
                      MacCase{"00-11-zz-33-44-55", 2, {0, 0x11, S, S, S, S}},
                      MacCase{"00-11-22", 3, {0, 0x11, 0x22, S, S, S}},
                      MacCase{"00 -11-22-33-44-55", 1, {0, S, S, S, S, S}},
                      MacCase{"0xg-1-2-3-4-5", 1, {0, S, S, S, S, S}},
                      MacCase{"xyz", 0, {S, S, S, S, S, S}}, MacCase{"", -1, {S, S, S, S, S, S}},
                      MacCase{" \t ", -1, {S, S, S, S, S, S}}));

TEST(MacTextLowBits, OnlyTheLowEightBitsMakeTheAddressByte) {
    resetMonitorForTest();
    // Nine hex digits do not fit in 32 bits. Only the low byte, 0x89, is checked, so the value of
    // the upper bits is left open.
    ASSERT_EQ(parseMacText("123456789-1ff-0-0-0-0"), 6);
    EXPECT_EQ(monitor.mac[0] & 0xFF, 0x89u);
    EXPECT_EQ(monitor.mac[1] & 0xFF, 0xFFu);
}

} // namespace
