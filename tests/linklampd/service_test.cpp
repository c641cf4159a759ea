// tests/linklampd/service_test.cpp: request reading, name checks, replies read back with the
// client's own rules, and the decisions on requests.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "linklampd/service.h"
#include "net/exchange.h"

namespace {

const std::string NBSP = "\xA0";

std::string bytes(const char *text, size_t length) {
    return std::string(text, length);
}

struct RequestCase {
    std::string datagram;
    size_t fullLength; // 0: the datagram's own length
    RequestKind kind;
    MalformedKind malformed;
    std::string name;
};

TEST(ParseRequest, EveryRequestAndEveryMalformedKind) {
    const std::string big(1500, 'x');
    const RequestCase cases[] = {
        {bytes("connect", 8), 0, REQUEST_STATUS, MALFORMED_NONE, ""},
        {bytes("dial ISP", 9), 0, REQUEST_DIAL, MALFORMED_NONE, "ISP"},
        {"dial My" + NBSP + "Provider" + std::string(1, '\0'), 0, REQUEST_DIAL, MALFORMED_NONE,
         "My" + NBSP + "Provider"},
        {bytes("hangup ISP", 11), 0, REQUEST_HANGUP, MALFORMED_NONE, "ISP"},
        {bytes("hangup ", 8), 0, REQUEST_HANGUP, MALFORMED_NONE, ""},
        {bytes("dial a b", 9), 0, REQUEST_DIAL, MALFORMED_NONE, "a b"},
        {"", 0, REQUEST_MALFORMED, MALFORMED_EMPTY, ""},
        {"connect", 0, REQUEST_MALFORMED, MALFORMED_NO_NUL, ""},
        {big.substr(0, 1400), 1500, REQUEST_MALFORMED, MALFORMED_OVERSIZE, ""},
        {bytes("connect\0x", 9), 0, REQUEST_MALFORMED, MALFORMED_BINARY, ""},
        {bytes("connect\0", 8) + std::string(1, '\0'), 0, REQUEST_MALFORMED, MALFORMED_BINARY, ""},
        {bytes("\x01\x02\xff", 4), 0, REQUEST_MALFORMED, MALFORMED_BINARY, ""},
        {bytes("dial a\nb", 9), 0, REQUEST_MALFORMED, MALFORMED_BINARY, ""},
        {bytes("dial a\x7f", 8), 0, REQUEST_MALFORMED, MALFORMED_BINARY, ""},
        {bytes("status", 7), 0, REQUEST_MALFORMED, MALFORMED_UNKNOWN_WORD, ""},
        {bytes("CONNECT", 8), 0, REQUEST_MALFORMED, MALFORMED_UNKNOWN_WORD, ""},
        {bytes("connect ", 9), 0, REQUEST_MALFORMED, MALFORMED_UNKNOWN_WORD, ""},
        {bytes("dial", 5), 0, REQUEST_MALFORMED, MALFORMED_UNKNOWN_WORD, ""},
        {bytes("hangupISP", 10), 0, REQUEST_MALFORMED, MALFORMED_UNKNOWN_WORD, ""},
        {bytes("", 1), 0, REQUEST_MALFORMED, MALFORMED_UNKNOWN_WORD, ""},
    };
    for (const RequestCase &c : cases) {
        Request r;
        size_t length = c.fullLength != 0 ? c.fullLength : c.datagram.size();
        parseRequest((const unsigned char *)c.datagram.data(), length, &r);
        SCOPED_TRACE(testing::PrintToString(c.datagram));
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.malformed, c.malformed);
        if (c.kind == REQUEST_DIAL || c.kind == REQUEST_HANGUP) {
            EXPECT_EQ(std::string(r.name, r.nameLength), c.name);
        }
    }
}

struct NameCase {
    std::string name;
    bool valid;
    const char *problemPart;
};

TEST(CheckConnectionName, OnlyNamesThatTravelAndReadBackWhole) {
    const NameCase cases[] = {
        {"ISP", true, ""},
        {"My Provider", true, ""},
        {" leading and trailing ", true, ""},
        {"B\xC3\xBCro", true, ""}, // UTF-8 passes as it is
        {"a<b", true, ""},
        {"x; rm -rf / $(id) `id` ../../bin/sh %s%n", true, ""},
        {std::string(254, 'n'), true, ""},
        {"", false, "empty"},
        {std::string(255, 'n'), false, "read back whole"},
        {std::string(300, 'n'), false, "longer than 255"},
        {"a\nb", false, "line feed"},
        {"a\tb", false, "tab"},
        {"a\rb", false, "carriage return"},
        {"a\vb", false, "vertical tab"},
        {"a\fb", false, "form feed"},
        {"<ISP", false, "starts with '<'"},
        {"a>b", false, "'>'"},
        {"a\x01"
         "b",
         false, "control"},
        {"a\x7f", false, "control"},
        {std::string("a\0b", 3), false, "NUL"},
    };
    for (const NameCase &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.name));
        char wire[WIRE_NAME_SIZE];
        const char *problem = "";
        bool ok = checkConnectionName(c.name.data(), c.name.size(), wire, &problem);
        EXPECT_EQ(ok, c.valid);
        if (!c.valid) {
            EXPECT_NE(strstr(problem, c.problemPart), nullptr) << problem;
            continue;
        }
        std::string expected = c.name;
        for (char &ch : expected)
            if (ch == ' ')
                ch = '\xA0';
        EXPECT_EQ(std::string(wire), expected);
    }
}

ConnectionView view(const std::string &wire, bool up, bool busy) {
    ConnectionView v;
    memset(&v, 0, sizeof v);
    memcpy(v.wireName, wire.data(), wire.size());
    v.wireLength = wire.size();
    v.up = up;
    v.busy = busy;
    return v;
}

// The reply as the client reads it: status and (name, active) of every entry.
struct ClientView {
    char status;
    std::vector<std::pair<std::string, bool>> entries;
};

ClientView readAsClient(const char *data, size_t length) {
    char text[REPLY_BUFFER_SIZE];
    memcpy(text, data, length);
    terminateReply(text, (int)length);
    ClientView v;
    v.status = text[0];
    size_t offset = 0;
    const char *entry;
    size_t entryLength;
    while (nextEntry(text + 1, &offset, &entry, &entryLength)) {
        std::string e(entry, entryLength < 255 ? entryLength : 255);
        char name[256];
        bool active = takeConnectionName(e.c_str(), name, sizeof name);
        v.entries.push_back({name, active});
    }
    return v;
}

TEST(BuildReply, StatusCharacterAndEntriesReadBackByTheClient) {
    struct Case {
        std::vector<ConnectionView> views;
        char status;
    };
    const std::string office = "Office" + NBSP + "DSL";
    const Case cases[] = {
        {{}, '0'},
        {{view("ISP", false, false), view(office, false, false)}, '0'},
        {{view("ISP", false, false), view(office, true, false)}, '1'},
        {{view("ISP", false, true), view(office, true, false)}, '2'},
        {{view("ISP", true, true)}, '2'},
    };
    for (const Case &c : cases) {
        char out[RECEIVE_LIMIT];
        int leftOff = -1;
        size_t n = buildReply(c.views.data(), (int)c.views.size(), out, sizeof out, &leftOff);
        EXPECT_EQ(leftOff, 0);
        ClientView read = readAsClient(out, n);
        EXPECT_EQ(read.status, c.status);
        ASSERT_EQ(read.entries.size(), c.views.size());
        for (size_t i = 0; i < c.views.size(); i++) {
            EXPECT_EQ(read.entries[i].first, std::string(c.views[i].wireName));
            EXPECT_EQ(read.entries[i].second, c.views[i].up);
        }
        EXPECT_EQ(memchr(out, 0, n), nullptr); // no NUL: the text is the datagram
    }
}

TEST(BuildReply, ExactBytesOfATypicalReply) {
    std::vector<ConnectionView> views = {view("ISP", true, false), view("b", false, false)};
    char out[RECEIVE_LIMIT];
    int leftOff;
    size_t n = buildReply(views.data(), 2, out, sizeof out, &leftOff);
    EXPECT_EQ(std::string(out, n), "1<ISP>\nb\n");
}

TEST(BuildReply, EntriesThatDoNotFitAreLeftOffAtTheEnd) {
    std::vector<ConnectionView> views;
    for (int i = 0; i < 8; i++)
        views.push_back(view(std::string(200, (char)('a' + i)), i % 2 == 0, false));
    char out[RECEIVE_LIMIT];
    int leftOff = 0;
    size_t n = buildReply(views.data(), (int)views.size(), out, sizeof out, &leftOff);
    EXPECT_LE(n, (size_t)RECEIVE_LIMIT);
    // Each entry takes 201 bytes, and 203 when up: 1 + 203 + 201 + 203 + 201 + 203 + 201 = 1213,
    // and the seventh (203) would pass 1400.
    EXPECT_EQ(leftOff, 2);
    EXPECT_EQ(n, 1213u);
    EXPECT_EQ(out[n - 1], '\n');
    EXPECT_EQ(readAsClient(out, n).entries.size(), 6u);
}

TEST(BuildReply, AListThatFillsExactly1400BytesIsKept) {
    // 1 status byte + 7 entries of 199 bytes and their line feeds = 1401: one too many; with the
    // last entry one byte shorter it is exactly 1400.
    std::vector<ConnectionView> views;
    for (int i = 0; i < 6; i++)
        views.push_back(view(std::string(199, (char)('a' + i)), false, false));
    views.push_back(view(std::string(198, 'z'), false, false));
    char out[RECEIVE_LIMIT];
    int leftOff = 0;
    size_t n = buildReply(views.data(), (int)views.size(), out, sizeof out, &leftOff);
    EXPECT_EQ(leftOff, 0);
    EXPECT_EQ(n, 1400u);
}

struct DecideCase {
    const char *description;
    uint32_t source; // host order
    uint16_t port;
    std::string datagram;
    bool answer;
    Refusal refusal;
    ActionKind action;
    int connection;
    ActionNote note;
};

TEST(DecideRequest, AccessListsNamesAndState) {
    static ServiceState state; // large: the rate table
    memset(&state, 0, sizeof state);
    Network n;
    ASSERT_EQ(parseNetwork("127.0.0.0/8", &n), 0);
    networkListAdd(&state.statusClients, &n);
    ASSERT_EQ(parseNetwork("127.0.0.1", &n), 0);
    networkListAdd(&state.controlClients, &n);
    rateSettingsDefault(&state.rateSettings);
    state.rateSettings.burst = 1000;
    state.connections[0] = view("ISP", false, false);
    state.connections[1] = view("Office" + NBSP + "DSL", true, false);
    state.connections[2] = view("Modem", false, true);
    state.connectionCount = 3;
    const uint32_t LOCAL = 0x7F000001, OTHER = 0x7F00004D, OUTSIDE = 0xC0A80105;
    const std::string Z(1, '\0');
    const DecideCase cases[] = {
        {"status", LOCAL, 40000, "connect" + Z, true, REFUSAL_NONE, ACTION_NONE, -1, NOTE_NONE},
        {"dial idle", LOCAL, 40000, "dial ISP" + Z, true, REFUSAL_NONE, ACTION_DIAL, 0, NOTE_NONE},
        {"hang up up", LOCAL, 40000, "hangup Office" + NBSP + "DSL" + Z, true, REFUSAL_NONE,
         ACTION_HANGUP, 1, NOTE_NONE},
        {"dial up", LOCAL, 40000, "dial Office" + NBSP + "DSL" + Z, true, REFUSAL_NONE, ACTION_NONE,
         1, NOTE_ALREADY_UP},
        {"hang up down", LOCAL, 40000, "hangup ISP" + Z, true, REFUSAL_NONE, ACTION_NONE, 0,
         NOTE_ALREADY_DOWN},
        {"busy", LOCAL, 40000, "dial Modem" + Z, true, REFUSAL_NONE, ACTION_NONE, 2, NOTE_BUSY},
        {"real space is another name", LOCAL, 40000, "hangup Office DSL" + Z, true,
         REFUSAL_UNKNOWN_NAME, ACTION_NONE, -1, NOTE_NONE},
        {"case matters", LOCAL, 40000, "dial isp" + Z, true, REFUSAL_UNKNOWN_NAME, ACTION_NONE, -1,
         NOTE_NONE},
        {"prefix is not a match", LOCAL, 40000, "dial IS" + Z, true, REFUSAL_UNKNOWN_NAME,
         ACTION_NONE, -1, NOTE_NONE},
        {"metacharacters", LOCAL, 40000, "dial ISP;id" + Z, true, REFUSAL_UNKNOWN_NAME, ACTION_NONE,
         -1, NOTE_NONE},
        {"empty name", LOCAL, 40000, "hangup " + Z, true, REFUSAL_UNKNOWN_NAME, ACTION_NONE, -1,
         NOTE_NONE},
        {"status from the status list", OTHER, 40000, "connect" + Z, true, REFUSAL_NONE,
         ACTION_NONE, -1, NOTE_NONE},
        {"dial outside the control list", OTHER, 40000, "dial ISP" + Z, true,
         REFUSAL_CONTROL_DENIED, ACTION_NONE, 0, NOTE_NONE},
        {"outside the status list", OUTSIDE, 40000, "connect" + Z, false, REFUSAL_NOT_ALLOWED,
         ACTION_NONE, -1, NOTE_NONE},
        {"outside, dial", OUTSIDE, 40000, "dial ISP" + Z, false, REFUSAL_NOT_ALLOWED, ACTION_NONE,
         -1, NOTE_NONE},
        {"low source port", LOCAL, 7, "connect" + Z, false, REFUSAL_SOURCE_PORT, ACTION_NONE, -1,
         NOTE_NONE},
        {"malformed", LOCAL, 40000, "connect", false, REFUSAL_MALFORMED, ACTION_NONE, -1,
         NOTE_NONE},
    };
    for (const DecideCase &c : cases) {
        SCOPED_TRACE(c.description);
        Decision d = decideRequest((const unsigned char *)c.datagram.data(), c.datagram.size(),
                                   htonl(c.source), c.port, &state, 1000);
        EXPECT_EQ(d.answer, c.answer);
        EXPECT_EQ(d.refusal, c.refusal);
        EXPECT_EQ(d.action, c.action);
        EXPECT_EQ(d.connection, c.connection);
        EXPECT_EQ(d.note, c.note);
    }
}

TEST(DecideRequest, PastTheRateLimitOnlyEveryFourthIsAnswered) {
    static ServiceState state;
    memset(&state, 0, sizeof state);
    networkListLoopback(&state.statusClients);
    networkListLoopback(&state.controlClients);
    state.rateSettings.perSecond = 1;
    state.rateSettings.burst = 3;
    state.rateSettings.answerEvery = 4;
    const std::string query("connect", 8);
    std::string answered;
    for (int i = 0; i < 11; i++) {
        Decision d = decideRequest((const unsigned char *)query.data(), query.size(),
                                   htonl(0x7F000001), 50000, &state, 5000);
        answered += d.answer ? (d.overLimit ? 'o' : 'y') : '-';
    }
    EXPECT_EQ(answered, "yyy---o---o");
    // Another client has its own bucket.
    Decision d = decideRequest((const unsigned char *)query.data(), query.size(), htonl(0x7F000002),
                               50000, &state, 5000);
    EXPECT_TRUE(d.answer);
    EXPECT_FALSE(d.overLimit);
}

} // namespace
