// tests/unit/command_line_test.cpp: the command line's gateway and MAC text, and their cuts.
#include <gtest/gtest.h>

#include <string>

#include "app/monitor_state.h"
#include "tests/support/diag_record.h"
#include "tests/support/test_state.h"

namespace {

// Checks what parseCommandLine leaves in monitor and which message it shows, first over a table of
// command lines, then for overlong and half-valid input; the last test covers the cut in
// formatStatusText. The results land in shared state, so a reset comes before each parse, and it
// also empties the recorded messages that the table test counts.
const char MAC_ERROR[] = "ERROR: MAC Address format: xx-xx-xx-xx-xx-xx";

struct CommandLineCase {
    const char *commandLine;
    int result;
    const char *gateway;
    const char *macText;
    bool macValid;
    bool messageShown;
};

class CommandLineTest : public ::testing::TestWithParam<CommandLineCase> {
  protected:
    void SetUp() override { resetMonitorForTest(); }
};

TEST_P(CommandLineTest, FillsGatewayAndMac) {
    const CommandLineCase &c = GetParam();
    EXPECT_EQ(parseCommandLine(c.commandLine), c.result);
    EXPECT_STREQ(monitor.gateway, c.gateway);
    EXPECT_STREQ(monitor.macText, c.macText);
    EXPECT_EQ(monitor.macValid, c.macValid);
    std::vector<std::string> shown = recordedMessages();
    if (c.messageShown) {
        // An assert, not an expect: it ends the test here when nothing was recorded, before
        // shown[0] is read.
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0], MAC_ERROR);
    } else {
        EXPECT_TRUE(shown.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    ::testing::Values(
        CommandLineCase{"", 0, "", "", false, false},
        CommandLineCase{"gateway.lan", 0, "gateway.lan", "", false, false},
        CommandLineCase{"10.0.0.1 00-11-22-33-44-55", 0, "10.0.0.1", "00-11-22-33-44-55", true,
                        false},
        // No length rule on the command line.
        CommandLineCase{"gw 0-1-2-3-4-5", 0, "gw", "0-1-2-3-4-5", true, false},
        // Everything after the first space is the MAC text; %x skips the leading blanks.
        CommandLineCase{"gw   00-11-22-33-44-55", 0, "gw", "  00-11-22-33-44-55", true, false},
        CommandLineCase{"gw ", -1, "gw", "", false, true},
        CommandLineCase{"gw not-a-mac", -1, "gw", "not-a-mac", false, true},
        CommandLineCase{"gw 00:11:22:33:44:55", -1, "gw", "00:11:22:33:44:55", false, true}));

TEST(CommandLineCuts, LongTextsAreCutTo255Characters) {
    resetMonitorForTest();
    std::string host(300, 'h');
    // The address is complete in the first 17 characters, so the parse succeeds although the text
    // is 317 long; the cut keeps those 17 and 238 of the x's.
    std::string mac = "00-11-22-33-44-55" + std::string(300, 'x');
    EXPECT_EQ(parseCommandLine((host + " " + mac).c_str()), 0);
    EXPECT_EQ(std::string(monitor.gateway), host.substr(0, 255));
    EXPECT_EQ(std::string(monitor.macText), mac.substr(0, 255));
    EXPECT_TRUE(monitor.macValid);

    // The expected gateway is the same as above, so without this reset the old value could pass
    // for a new one.
    resetMonitorForTest();
    EXPECT_EQ(parseCommandLine(host.c_str()), 0);
    EXPECT_EQ(std::string(monitor.gateway), host.substr(0, 255));
}

TEST(CommandLineMac, FailedParseKeepsTheConvertedFields) {
    resetMonitorForTest();
    EXPECT_EQ(parseCommandLine("gw 0a-0b-zz"), -1);
    // The fields before "zz" are already stored when the parse fails, and the third is still zero
    // from the reset. So macValid, not the content of mac, tells whether the address can be used.
    EXPECT_EQ(monitor.mac[0], 0x0Au);
    EXPECT_EQ(monitor.mac[1], 0x0Bu);
    EXPECT_EQ(monitor.mac[2], 0u);
    EXPECT_FALSE(monitor.macValid);
}

TEST(StatusText, LongFormattedTextsAreCutTo255Characters) {
    char text[STATUS_TEXT_SIZE];
    std::string command(300, 'c');
    // The result is the length kept, not the length the full text would have: "Exec " takes 5
    // characters, which leaves 250 of the 300 c's.
    EXPECT_EQ(formatStatusText(text, "Exec %s returned %d", command.c_str(), 2), 255);
    EXPECT_EQ(std::string(text), ("Exec " + command).substr(0, 255));
    EXPECT_EQ(formatStatusText(text, "Connected"), 9);
    EXPECT_STREQ(text, "Connected");
}

} // namespace
