// tests/unit/exchange_text_test.cpp: request texts, reply termination, entries and names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/exchange.h"

namespace {

// The byte that stands for a space inside a name, so that the one real space in a request is the
// separator after its word. It is joined with + because a hex escape swallows every hex digit
// after it: "\xA0DSL" would read as \xA0D, then "SL".
const std::string NBSP = "\xA0";

// Walks the text with nextEntry until it returns false. The offset starts at 0 and carries the
// position from call to call, and each entry is copied by pointer and length, so it needs no NUL
// of its own.
std::vector<std::string> entriesOf(const char *text) {
    std::vector<std::string> entries;
    size_t offset = 0;
    const char *entry;
    size_t length;
    while (nextEntry(text, &offset, &entry, &length))
        entries.emplace_back(entry, length);
    return entries;
}

TEST(Requests, DialAndHangupCarryTheNameAfterOneRealSpace) {
    char request[REQUEST_SIZE];
    std::string name = "Line 2";
    char wire[256];
    snprintf(wire, sizeof wire, "%s", name.c_str());
    spacesToNbsp(wire);
    EXPECT_EQ(formatRequest(request, sizeof request, NAMED_DIAL, wire), 11);
    // 11 characters and the NUL that goes with them: 12 bytes on the wire.
    EXPECT_EQ(std::string(request), "dial Line" + NBSP + "2");
    // An empty name still leaves the word and its space: 7 characters.
    EXPECT_EQ(formatRequest(request, sizeof request, NAMED_HANGUP, ""), 7);
    EXPECT_EQ(std::string(request), "hangup ");
    // Both strings are built with an explicit length, since a plain const char * would stop at the
    // NUL and leave it unchecked.
    EXPECT_EQ(std::string(STATUS_QUERY, sizeof STATUS_QUERY), std::string("connect\0", 8));
}

static_assert(sizeof STATUS_QUERY == 8, "the status query is \"connect\" and its NUL: 8 bytes");

TEST(Requests, EachNamedRequestBeginsWithItsWord) {
    struct Case {
        NamedRequest request;
        const char *word;
    };
    const Case cases[] = {{NAMED_DIAL, "dial "}, {NAMED_HANGUP, "hangup "}, {NAMED_WAKE, "wake "}};
    for (const Case &c : cases) {
        EXPECT_STREQ(requestWord(c.request), c.word);
        char request[REQUEST_SIZE];
        std::string name = "Office" + NBSP + "PC";
        // The name is 9 bytes, so the counts are 14, 16 and 14.
        EXPECT_EQ(formatRequest(request, sizeof request, c.request, name.c_str()),
                  (int)(strlen(c.word) + name.size()));
        EXPECT_EQ(std::string(request), c.word + name);
    }
}

TEST(Requests, ALongestNameFitsAndLongerOnesAreCut) {
    char request[REQUEST_SIZE];
    std::string name(255, 'n');
    // "hangup " is 7 characters, and 7 + 255 = 262 fills the buffer up to its NUL.
    EXPECT_EQ(formatRequest(request, sizeof request, NAMED_HANGUP, name.c_str()), 262);
    EXPECT_EQ(std::string(request), "hangup " + name);
    std::string longer(400, 'n');
    // The shorter word leaves more room: 5 + 400 is cut to 262, which keeps 257 characters of the
    // name.
    EXPECT_EQ(formatRequest(request, sizeof request, NAMED_DIAL, longer.c_str()), 262);
}

TEST(Replies, TerminateAfterTheReceivedBytesOrAtTheFirstNul) {
    char reply[REPLY_BUFFER_SIZE];
    // The filler has no NUL, so a terminator that was not written, or was written too late, would
    // show up as extra x characters.
    memset(reply, 'x', sizeof reply);
    memcpy(reply, "1<a>\n", 5);
    terminateReply(reply, 5);
    EXPECT_STREQ(reply, "1<a>\n");

    memset(reply, 'y', sizeof reply);
    // The terminator lands at index RECEIVE_LIMIT, so the buffer has to be at least one byte
    // larger than the most that is received.
    terminateReply(reply, RECEIVE_LIMIT);
    EXPECT_EQ(strlen(reply), (size_t)RECEIVE_LIMIT);

    // Six bytes with a NUL at index 3: the text ends there, although "B\n" was received after it.
    memcpy(reply, "0A\n\0B\n", 6);
    terminateReply(reply, 6);
    EXPECT_STREQ(reply, "0A\n");

    // With nothing received the text is empty, even though the buffer still holds the previous
    // reply.
    terminateReply(reply, 0);
    EXPECT_STREQ(reply, "");
}

struct EntriesCase {
    const char *text;
    std::vector<std::string> entries;
};

class EntriesTest : public ::testing::TestWithParam<EntriesCase> {};

TEST_P(EntriesTest, SplitAtLineFeedsWithoutTrimming) {
    EXPECT_EQ(entriesOf(GetParam().text), GetParam().entries);
}

// Only a line feed completes an entry, so the B of "A\nB" is dropped. Empty lines count as
// entries, and a carriage return stays in the text.
INSTANTIATE_TEST_SUITE_P(Cases, EntriesTest,
                         ::testing::Values(EntriesCase{"<a>\nb\n", {"<a>", "b"}},
                                           EntriesCase{"A\nB", {"A"}}, EntriesCase{"", {}},
                                           EntriesCase{"no line feed", {}},
                                           EntriesCase{"\n\n", {"", ""}},
                                           EntriesCase{" spaced \t\r\n", {" spaced \t\r"}}));

struct NameCase {
    const char *entry;
    bool active;
    std::string name;
};

class NameTest : public ::testing::TestWithParam<NameCase> {};

// An entry is active when '<' is followed by something other than white space; its name then runs
// from there to the first '>' or white space. Other entries are idle and are taken whole, '<'
// included. In both kinds spaces come out as A0.
TEST_P(NameTest, TakesTheNameByTheActiveIdleRule) {
    char name[256];
    EXPECT_EQ(takeConnectionName(GetParam().entry, name, sizeof name), GetParam().active)
        << GetParam().entry;
    EXPECT_EQ(std::string(name), GetParam().name) << GetParam().entry;
}

// Spaces turn to A0 before white space is looked at, and A0 is not white space: "< ISP>" keeps it
// at the front of the name, while the tab in "<\tISP>" is skipped. "<>" is active with an empty
// name, but "<" alone is idle.
INSTANTIATE_TEST_SUITE_P(
    Cases, NameTest,
    ::testing::Values(NameCase{"<Office DSL>", true, "Office" + NBSP + "DSL"},
                      NameCase{"<abc", true, "abc"}, NameCase{"<a>", true, "a"},
                      NameCase{"<>", true, ""}, NameCase{"<a>b>", true, "a"},
                      NameCase{"<\tISP>", true, "ISP"}, NameCase{"<\tISP> extra", true, "ISP"},
                      NameCase{"<ISP\tother>", true, "ISP"}, NameCase{"< ISP>", true, NBSP + "ISP"},
                      NameCase{"<", false, "<"}, NameCase{"<\t\r", false, "<\t\r"},
                      NameCase{"b", false, "b"}, NameCase{"Line 2", false, "Line" + NBSP + "2"},
                      NameCase{"My Provider", false, "My" + NBSP + "Provider"},
                      NameCase{"", false, ""}, NameCase{"x<y>", false, "x<y>"}));

TEST(Names, EntriesAreCutToTheNameCapacity) {
    std::string entry(300, 'e');
    char name[256];
    EXPECT_FALSE(takeConnectionName(entry.c_str(), name, sizeof name));
    EXPECT_EQ(std::string(name), entry.substr(0, 255));
    // The cut to 255 characters comes before the '<' is removed, so 254 letters remain and the
    // closing '>' is lost; the entry still counts as active.
    std::string active = "<" + std::string(300, 'a') + ">";
    EXPECT_TRUE(takeConnectionName(active.c_str(), name, sizeof name));
    EXPECT_EQ(std::string(name), std::string(254, 'a'));
}

TEST(Names, SpacesToNbspReplacesEverySpaceOnly) {
    char text[] = " a  b\tc ";
    spacesToNbsp(text);
    EXPECT_EQ(std::string(text), NBSP + "a" + NBSP + NBSP + "b\tc" + NBSP);
}

} // namespace
