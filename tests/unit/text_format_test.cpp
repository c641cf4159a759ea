// tests/unit/text_format_test.cpp: the cut and the terminator of every bounded text, on the
// formatting the program itself links (msvcrt's under Wine, the C library's natively).
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>

#include "app/diag.h"
#include "app/monitor_state.h"
#include "app/text_format.h"
#include "net/exchange.h"
#include "tests/support/diag_record.h"

namespace {

enum { GUARD = 8 };

struct CutCase {
    size_t size;
    size_t length; // of the text formatted with "%s"
};

class TextCut : public ::testing::TestWithParam<CutCase> {};

// The text is cut to size - 1 characters and terminated there; no byte after the capacity is
// written. Texts of exactly size - 1 and size characters are where msvcrt stops terminating.
TEST_P(TextCut, KeepsAtMostSizeMinusOneCharactersAndTerminates) {
    const CutCase &c = GetParam();
    std::string text(c.length, 't');
    std::string buffer(c.size + GUARD, '#');
    int kept = formatText(&buffer[0], c.size, "%s", text.c_str());
    size_t expected = c.length < c.size ? c.length : c.size - 1;
    EXPECT_EQ(kept, (int)expected);
    EXPECT_EQ(strlen(buffer.c_str()), expected);
    EXPECT_EQ(buffer.substr(0, expected), text.substr(0, expected));
    EXPECT_EQ(buffer.substr(c.size), std::string(GUARD, '#'));
}

INSTANTIATE_TEST_SUITE_P(Capacities, TextCut,
                         ::testing::Values(CutCase{1, 0}, CutCase{1, 1}, CutCase{1, 5},
                                           CutCase{4, 2}, CutCase{4, 3}, CutCase{4, 4},
                                           CutCase{4, 5}, CutCase{4, 40}, CutCase{256, 254},
                                           CutCase{256, 255}, CutCase{256, 256}, CutCase{256, 257},
                                           CutCase{256, 1000}, CutCase{263, 262}, CutCase{263, 263},
                                           CutCase{DIAG_TEXT_SIZE, DIAG_TEXT_SIZE - 1},
                                           CutCase{DIAG_TEXT_SIZE, DIAG_TEXT_SIZE},
                                           CutCase{DIAG_TEXT_SIZE, DIAG_TEXT_SIZE + 100}));

// The conversions the program uses (%s, %d, %02X) mean the same on both runtimes.
TEST(TextFormat, ConversionsOfTheProgram) {
    char text[64];
    EXPECT_EQ(formatText(text, sizeof text, "%02X-%02X", 0xAB, 5), 5);
    EXPECT_STREQ(text, "AB-05");
    EXPECT_EQ(formatText(text, sizeof text, "%02X-%02X", 0x1FF, 0), 6);
    EXPECT_STREQ(text, "1FF-00");
    EXPECT_EQ(formatText(text, sizeof text, "%02X-%02X", 0xFFFFFFFFu, 0x7FFFFFFF), 17);
    EXPECT_STREQ(text, "FFFFFFFF-7FFFFFFF");
    EXPECT_EQ(formatText(text, sizeof text, "Exec %s returned %d", "x", -5), 18);
    EXPECT_STREQ(text, "Exec x returned -5");
    EXPECT_EQ(formatText(text, sizeof text, "%d %d", INT32_MIN, INT32_MAX), 22);
    EXPECT_STREQ(text, "-2147483648 2147483647");
    EXPECT_EQ(formatText(text, sizeof text, "%s:%s error %d", "", "echo", 10061), 17);
    EXPECT_STREQ(text, ":echo error 10061");
    EXPECT_EQ(formatText(text, sizeof text, "Server is busy"), 14);
    EXPECT_STREQ(text, "Server is busy");
}

TEST(StatusTexts, CutAt255CharactersAndTerminated) {
    for (size_t length : {254u, 255u, 256u, 257u, 600u}) {
        std::string name(length, 'g');
        char text[STATUS_TEXT_SIZE + GUARD];
        memset(text, '#', sizeof text);
        size_t expected = length < 255 ? length : 255;
        EXPECT_EQ(formatStatusText(text, "%s", name.c_str()), (int)expected);
        EXPECT_EQ(strlen(text), expected);
        EXPECT_EQ(std::string(text + STATUS_TEXT_SIZE, GUARD), std::string(GUARD, '#'));
    }
    char text[STATUS_TEXT_SIZE];
    std::string host(250, 'h');
    EXPECT_EQ(formatStatusText(text, "No response from %s", host.c_str()), 255);
    EXPECT_EQ(std::string(text), "No response from " + host.substr(0, 255 - 17));
}

TEST(Requests, CutToTheRequestCapacityAndTerminated) {
    for (size_t length : {255u, 256u, 257u, 258u, 500u}) {
        std::string name(length, 'n');
        char request[REQUEST_SIZE + GUARD];
        memset(request, '#', sizeof request);
        EXPECT_EQ(formatRequest(request, REQUEST_SIZE, NAMED_HANGUP, name.c_str()), 262);
        EXPECT_EQ(std::string(request), "hangup " + name.substr(0, 255));
        EXPECT_EQ(std::string(request + REQUEST_SIZE, GUARD), std::string(GUARD, '#'));
        size_t dialKept = length < 257 ? 5 + length : 262;
        EXPECT_EQ(formatRequest(request, REQUEST_SIZE, NAMED_DIAL, name.c_str()), (int)dialKept);
        EXPECT_EQ(std::string(request), "dial " + name.substr(0, dialKept - 5));
    }
}

// The recording double the other tests read formats as the program's diagnostics do (those
// themselves: diag_win32_test.cpp in the Windows build): a message longer than the 32,768-byte
// buffer is cut to 32,767 characters.
TEST(Diagnostics, MessagesAreCutToTheirBuffer) {
    clearRecordedDiagnostics();
    std::string text(DIAG_TEXT_SIZE + 10, 'm');
    showMessage("%s", text.c_str());
    EXPECT_EQ(debugMessage("%s", text.c_str()), DIAG_TEXT_SIZE - 1);
    ASSERT_EQ(recordedMessages().size(), 1u);
    EXPECT_EQ(recordedMessages()[0], text.substr(0, DIAG_TEXT_SIZE - 1));
    ASSERT_EQ(recordedDebugLines().size(), 1u);
    EXPECT_EQ(recordedDebugLines()[0], text.substr(0, DIAG_TEXT_SIZE - 1));
    clearRecordedDiagnostics();
}

} // namespace
