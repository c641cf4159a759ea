// tests/linklampd/service_test.cpp: request reading, name checks, replies read back with the
// client's own rules, and the decisions on requests.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "linklampd/request_decision.h"
#include "net/wire.h"

namespace {

// The byte 0xA0 is what a space in a name becomes on the wire. It is kept as a string of its own
// because "\xA0DSL" in one literal would take the D as a further hex digit of the escape.
const std::string NBSP = "\xA0";

// The length is given by hand so that NUL bytes count. bytes("connect", 8) is the seven letters
// plus the literal's own terminating NUL. The length must not go past that NUL, or the constructor
// reads beyond the literal.
std::string bytes(const char *text, size_t length) {
    return std::string(text, length);
}

struct RequestCase {
    std::string datagram;
    // A value above the datagram's size imitates a read cut off at the buffer while the true
    // length is still reported. The 1500 case holds only 1400 bytes, so the parser must refuse it
    // by length without reading up to that length.
    size_t fullLength; // 0: the datagram's own length
    const char *word;  // the row's word, NULL for a malformed datagram
    MalformedKind malformed;
    std::string name;
};

TEST(ParseRequest, EveryRequestAndEveryMalformedKind) {
    const std::string big(1500, 'x');
    const RequestCase cases[] = {
        {bytes("connect", 8), 0, "connect", MALFORMED_NONE, ""},
        {bytes("dial ISP", 9), 0, "dial ", MALFORMED_NONE, "ISP"},
        {"dial My" + NBSP + "Provider" + std::string(1, '\0'), 0, "dial ", MALFORMED_NONE,
         "My" + NBSP + "Provider"},
        {bytes("hangup ISP", 11), 0, "hangup ", MALFORMED_NONE, "ISP"},
        {bytes("hangup ", 8), 0, "hangup ", MALFORMED_NONE, ""},
        {bytes("dial a b", 9), 0, "dial ", MALFORMED_NONE, "a b"},
        {"", 0, NULL, MALFORMED_EMPTY, ""},
        {"connect", 0, NULL, MALFORMED_NO_NUL, ""},
        {big.substr(0, 1400), 1500, NULL, MALFORMED_OVERSIZE, ""},
        {bytes("connect\0x", 9), 0, NULL, MALFORMED_BINARY, ""},
        {bytes("connect\0", 8) + std::string(1, '\0'), 0, NULL, MALFORMED_BINARY, ""},
        {bytes("\x01\x02\xff", 4), 0, NULL, MALFORMED_BINARY, ""},
        {bytes("dial a\nb", 9), 0, NULL, MALFORMED_BINARY, ""},
        {bytes("dial a\x7f", 8), 0, NULL, MALFORMED_BINARY, ""},
        {bytes("status", 7), 0, NULL, MALFORMED_UNKNOWN_WORD, ""},
        {bytes("CONNECT", 8), 0, NULL, MALFORMED_UNKNOWN_WORD, ""},
        {bytes("connect ", 9), 0, NULL, MALFORMED_UNKNOWN_WORD, ""},
        {bytes("dial", 5), 0, NULL, MALFORMED_UNKNOWN_WORD, ""},
        {bytes("hangupISP", 10), 0, NULL, MALFORMED_UNKNOWN_WORD, ""},
        {bytes("", 1), 0, NULL, MALFORMED_UNKNOWN_WORD, ""},
    };
    for (const RequestCase &c : cases) {
        Request r;
        size_t length = c.fullLength != 0 ? c.fullLength : c.datagram.size();
        parseRequest((const unsigned char *)c.datagram.data(), length, &r);
        SCOPED_TRACE(testing::PrintToString(c.datagram));
        EXPECT_EQ(r.row == NULL, c.word == NULL);
        if (r.row != NULL && c.word != NULL) {
            EXPECT_STREQ(r.row->word, c.word);
        }
        EXPECT_EQ(r.malformed, c.malformed);
        if (r.row != NULL && r.row->named) {
            EXPECT_EQ(std::string(r.name, r.nameLength), c.name);
        }
    }
}

struct NameCase {
    std::string name;
    bool valid;
    // A part of the expected message is enough, so the wording around it can change without
    // touching the table.
    const char *problemPart;
};

TEST(CheckConnectionName, OnlyNamesThatTravelAndReadBackWhole) {
    // The limit of 254 follows from the client, which cuts an entry at 255 bytes (see
    // readAsClient). The '<' of an active entry takes one of them and leaves 254 for the name, so
    // a name of 255 would lose its last byte. A name of 300 is refused with a different message.
    // Shell characters pass unchanged, since only what would upset the line format or the reading
    // back is refused. The control character case is split into two literals because "\x01b" would
    // be read as one escape.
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
        // It starts as an empty string, so a refusal that sets no message fails the strstr check
        // below instead of handing it a wild pointer.
        const char *problem = "";
        bool ok = checkConnectionName(c.name.data(), c.name.size(), wire, &problem);
        EXPECT_EQ(ok, c.valid);
        if (!c.valid) {
            EXPECT_NE(strstr(problem, c.problemPart), nullptr) << problem;
            // The wire form is looked at only for accepted names; after a refusal nothing is
            // assumed about the buffer.
            continue;
        }
        // The expected form differs from the name only in its spaces: "My Provider" keeps its
        // length and has 0xA0 as its third byte. The two UTF-8 bytes in "B\xC3\xBCro" stay as they
        // are.
        std::string expected = c.name;
        for (char &ch : expected)
            if (ch == ' ')
                ch = '\xA0';
        EXPECT_EQ(std::string(wire), expected);
    }
}

// Takes the name already in wire form, so a space has to be passed as NBSP.
ConnectionView view(const std::string &wire, bool up, bool busy) {
    ConnectionView v;
    // Zeroing comes first because the memcpy below copies no terminator. The zero behind the name
    // ends it when the tests read wireName as a C string, so the name must be shorter than that
    // array.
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

// Uses the client's own functions from the wire code, so a reply passes only if the real reader
// understands it. The bytes are copied first because terminateReply writes to the text; length
// must leave room for that in REPLY_BUFFER_SIZE.
ClientView readAsClient(const char *data, size_t length) {
    char text[REPLY_BUFFER_SIZE];
    memcpy(text, data, length);
    terminateReply(text, (int)length);
    ClientView v;
    v.status = text[0];
    // nextEntry keeps its place in offset between calls, so it is set once, before the loop. It
    // counts from text + 1, behind the status character.
    size_t offset = 0;
    const char *entry;
    size_t entryLength;
    while (nextEntry(text + 1, &offset, &entry, &entryLength)) {
        // An entry is a pointer and a length inside the text, without a NUL of its own. The copy
        // supplies one for takeConnectionName and cuts the entry at 255 bytes, the limit behind
        // the longest valid name.
        std::string e(entry, entryLength < 255 ? entryLength : 255);
        char name[256];
        // Removes the marks and reports whether they were there: "<ISP>" gives the name "ISP" and
        // true, "ISP" gives the same name and false.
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
    // One busy connection makes the status '2' even when another is up; without a busy one, one
    // that is up makes it '1'; otherwise it is '0', also for an empty list. Busy does not show in
    // the entries themselves, which carry only up or down.
    const Case cases[] = {
        {{}, '0'},
        {{view("ISP", false, false), view(office, false, false)}, '0'},
        {{view("ISP", false, false), view(office, true, false)}, '1'},
        {{view("ISP", false, true), view(office, true, false)}, '2'},
        {{view("ISP", true, true)}, '2'},
    };
    for (const Case &c : cases) {
        char out[RECEIVE_LIMIT];
        // Starts at a value no count can have, so the check for 0 also proves that buildReply sets
        // it when nothing is left off.
        int leftOff = -1;
        size_t n = buildReply(c.views.data(), (int)c.views.size(), out, sizeof out, &leftOff);
        EXPECT_EQ(leftOff, 0);
        ClientView read = readAsClient(out, n);
        EXPECT_EQ(read.status, c.status);
        // This has to be an ASSERT, because the loop below indexes the entries read back by the
        // position of the views.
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
    // The status '1' comes from ISP being up and has no line feed after it. The up entry is put in
    // angle brackets, the other is bare, and each ends in a line feed, the last one too.
    EXPECT_EQ(std::string(out, n), "1<ISP>\nb\n");
}

TEST(BuildReply, EntriesThatDoNotFitAreLeftOffAtTheEnd) {
    std::vector<ConnectionView> views;
    // The names at even positions are up and so cost two bytes more for their brackets, which
    // makes the sum below depend on counting them.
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
    // The reply ends at the end of an entry; a name is not cut in the middle to fill the space.
    EXPECT_EQ(out[n - 1], '\n');
    EXPECT_EQ(readAsClient(out, n).entries.size(), 6u);
}

TEST(BuildReply, AListThatFillsExactly1400BytesIsKept) {
    // 1 status byte + 7 entries of 199 bytes and their line feeds = 1401: one too many; with the
    // last entry one byte shorter it is exactly 1400.
    std::vector<ConnectionView> views;
    for (int i = 0; i < 6; i++)
        views.push_back(view(std::string(199, (char)('a' + i)), false, false));
    // Six entries take 6 * 200 = 1200 bytes and this one 198 + 1 = 199, which with the status byte
    // gives 1400. The limit itself is therefore allowed, and a comparison that refused equality
    // would leave this entry off.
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
    // Separate from the refusal, because some refused requests are still answered: an unknown name
    // gets a reply, a source outside the status list gets none.
    bool answer;
    Refusal refusal;
    bool start;
    // An index into the connections for dial and hangup and into the hosts for wake, or -1 when no
    // name was resolved.
    int target;
    ActionNote note;
};

// A unicast datagram from source:port (host order) that came in over the right link.
Arrival arrival(uint32_t source, uint16_t port) {
    // The addresses are converted to network order here, while the port is stored as it is given.
    // Destination and local address are equal, which is what marks a datagram as sent to this
    // address and not to a broadcast. Tests change single fields afterwards.
    Arrival a;
    a.source = htonl(source);
    a.sourcePort = port;
    a.destination = htonl(0x7F000001);
    a.local = a.destination;
    a.rightLink = true;
    return a;
}

// Appends without a bounds check, so the state must be zeroed first and the hosts must fit the
// array. The name must fit wireName too, since snprintf would cut it while wireLength and the key
// still cover the whole.
void addHost(DecisionState *state, const std::string &wire) {
    HostView *h = &state->hosts[state->hostCount++];
    snprintf(h->wireName, sizeof h->wireName, "%s", wire.c_str());
    h->wireLength = wire.size();
    h->key = hostKey(wire.data(), wire.size());
}

TEST(DecideRequest, AccessListsNamesAndState) {
    static DecisionState state; // large: the rate tables
    memset(&state, 0, sizeof state);
    Network n;
    ASSERT_EQ(parseNetwork("127.0.0.0/8", &n), 0);
    networkListAdd(&state.statusClients, &n);
    ASSERT_EQ(parseNetwork("127.0.0.1", &n), 0);
    networkListAdd(&state.controlClients, &n);
    ASSERT_EQ(parseNetwork("127.0.0.9", &n), 0);
    networkListAdd(&state.wakeClients, &n);
    rateSettingsDefault(&state.rateSettings);
    state.rateSettings.burst = 1000;
    state.wakeSourceRate.perSecond = 0.001;
    state.wakeSourceRate.burst = 1000;
    state.wakeHostRate.perSecond = 0.001;
    state.wakeHostRate.burst = 1000;
    state.connections[0] = view("ISP", false, false);
    state.connections[1] = view("Office" + NBSP + "DSL", true, false);
    state.connections[2] = view("Modem", false, true);
    state.connectionCount = 3;
    addHost(&state, "nas");
    addHost(&state, "desk" + NBSP + "pc");
    const uint32_t LOCAL = 0x7F000001, OTHER = 0x7F00004D, WAKER = 0x7F000009, OUTSIDE = 0xC0A80105;
    const std::string Z(1, '\0');
    const DecideCase cases[] = {
        {"status", LOCAL, 40000, "connect" + Z, true, REFUSAL_NONE, false, -1, NOTE_NONE},
        {"dial idle", LOCAL, 40000, "dial ISP" + Z, true, REFUSAL_NONE, true, 0, NOTE_NONE},
        {"hang up up", LOCAL, 40000, "hangup Office" + NBSP + "DSL" + Z, true, REFUSAL_NONE, true,
         1, NOTE_NONE},
        {"dial up", LOCAL, 40000, "dial Office" + NBSP + "DSL" + Z, true, REFUSAL_NOTHING_TO_DO,
         false, 1, NOTE_ALREADY_UP},
        {"hang up down", LOCAL, 40000, "hangup ISP" + Z, true, REFUSAL_NOTHING_TO_DO, false, 0,
         NOTE_ALREADY_DOWN},
        {"busy", LOCAL, 40000, "dial Modem" + Z, true, REFUSAL_NOTHING_TO_DO, false, 2, NOTE_BUSY},
        {"real space is another name", LOCAL, 40000, "hangup Office DSL" + Z, true,
         REFUSAL_UNKNOWN_NAME, false, -1, NOTE_NONE},
        {"case matters", LOCAL, 40000, "dial isp" + Z, true, REFUSAL_UNKNOWN_NAME, false, -1,
         NOTE_NONE},
        {"prefix is not a match", LOCAL, 40000, "dial IS" + Z, true, REFUSAL_UNKNOWN_NAME, false,
         -1, NOTE_NONE},
        {"metacharacters", LOCAL, 40000, "dial ISP;id" + Z, true, REFUSAL_UNKNOWN_NAME, false, -1,
         NOTE_NONE},
        {"empty name", LOCAL, 40000, "hangup " + Z, true, REFUSAL_UNKNOWN_NAME, false, -1,
         NOTE_NONE},
        {"status from the status list", OTHER, 40000, "connect" + Z, true, REFUSAL_NONE, false, -1,
         NOTE_NONE},
        {"dial outside the control list", OTHER, 40000, "dial ISP" + Z, true,
         REFUSAL_CONTROL_DENIED, false, 0, NOTE_NONE},
        {"outside the status list", OUTSIDE, 40000, "connect" + Z, false, REFUSAL_NOT_ALLOWED,
         false, -1, NOTE_NONE},
        {"outside, dial", OUTSIDE, 40000, "dial ISP" + Z, false, REFUSAL_NOT_ALLOWED, false, -1,
         NOTE_NONE},
        {"low source port", LOCAL, 7, "connect" + Z, false, REFUSAL_SOURCE_PORT, false, -1,
         NOTE_NONE},
        {"the highest port of another service", LOCAL, 1023, "connect" + Z, false,
         REFUSAL_SOURCE_PORT, false, -1, NOTE_NONE},
        {"the lowest client port", LOCAL, 1024, "connect" + Z, true, REFUSAL_NONE, false, -1,
         NOTE_NONE},
        {"malformed", LOCAL, 40000, "connect", false, REFUSAL_MALFORMED, false, -1, NOTE_NONE},
        {"wake", WAKER, 40000, "wake desk" + NBSP + "pc" + Z, true, REFUSAL_NONE, true, 1,
         NOTE_NONE},
        {"wake outside wake_clients", LOCAL, 40000, "wake nas" + Z, true, REFUSAL_WAKE_DENIED,
         false, -1, NOTE_NONE},
        {"wake of no host", WAKER, 40000, "wake ISP" + Z, true, REFUSAL_UNKNOWN_NAME, false, -1,
         NOTE_NONE},
        {"wake from outside the status list", OUTSIDE, 40000, "wake nas" + Z, false,
         REFUSAL_NOT_ALLOWED, false, -1, NOTE_NONE},
        {"hosts", WAKER, 40000, "hosts" + Z, true, REFUSAL_NONE, false, -1, NOTE_NONE},
        {"hosts outside wake_clients: no answer at all", LOCAL, 40000, "hosts" + Z, false,
         REFUSAL_HOSTS_DENIED, false, -1, NOTE_NONE},
        {"hosts with more is no request", WAKER, 40000, "hosts x" + Z, false, REFUSAL_MALFORMED,
         false, -1, NOTE_NONE},
        {"hosts from outside the status list", OUTSIDE, 40000, "hosts" + Z, false,
         REFUSAL_NOT_ALLOWED, false, -1, NOTE_NONE},
        {"details from a status client", OTHER, 40000, "details 1" + Z, true, REFUSAL_NONE, false,
         -1, NOTE_NONE},
        {"details of no page: answered with the head alone", OTHER, 40000, "details 9" + Z, true,
         REFUSAL_NONE, false, -1, NOTE_NONE},
        {"details from a stranger: nothing", OUTSIDE, 40000, "details 1" + Z, false,
         REFUSAL_NOT_ALLOWED, false, -1, NOTE_NONE},
        {"details without a page is no request", OTHER, 40000, "details" + Z, false,
         REFUSAL_MALFORMED, false, -1, NOTE_NONE},
        {"details from a low port", OTHER, 1023, "details 1" + Z, false, REFUSAL_SOURCE_PORT, false,
         -1, NOTE_NONE},
    };
    for (const DecideCase &c : cases) {
        SCOPED_TRACE(c.description);
        Arrival a = arrival(c.source, c.port);
        Decision d = decideRequest(&a, (const unsigned char *)c.datagram.data(), c.datagram.size(),
                                   &state, 1000);
        EXPECT_EQ(d.answer, c.answer);
        EXPECT_EQ(d.refusal, c.refusal);
        EXPECT_EQ(d.start, c.start);
        EXPECT_EQ(d.target, c.target);
        EXPECT_EQ(d.note, c.note);
    }
}

TEST(DecideRequest, TheArrivalComesFirst) {
    static DecisionState state;
    memset(&state, 0, sizeof state);
    networkListLoopback(&state.statusClients);
    networkListLoopback(&state.controlClients);
    rateSettingsDefault(&state.rateSettings);
    // A valid request from an allowed source, so only the arrival fields set in the loop can cause
    // a refusal.
    const std::string query("connect", 8);
    struct Case {
        const char *description;
        // A local address of 0 means that none was reported; the comparison with the destination
        // is then skipped and the request passes.
        uint32_t destination, local; // host order
        bool rightLink;
        Refusal refusal;
    };
    // The directed broadcast cannot be told from its bits alone without a netmask. It is
    // recognised because the destination, ending in FF, differs from the local address, ending in
    // 01.
    const Case cases[] = {
        {"unicast", 0x7F000001, 0x7F000001, true, REFUSAL_NONE},
        {"unicast, no local address said", 0x7F000001, 0, true, REFUSAL_NONE},
        {"limited broadcast", 0xFFFFFFFF, 0x7F000001, true, REFUSAL_BROADCAST},
        {"multicast", 0xE0000001, 0x7F000001, true, REFUSAL_BROADCAST},
        {"a directed broadcast (answered from another address)", 0x7F0000FF, 0x7F000001, true,
         REFUSAL_BROADCAST},
        {"the wrong link", 0x7F000001, 0x7F000001, false, REFUSAL_WRONG_LINK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.description);
        Arrival a = arrival(0x7F000001, 40000);
        a.destination = htonl(c.destination);
        a.local = htonl(c.local);
        a.rightLink = c.rightLink;
        Decision d =
            decideRequest(&a, (const unsigned char *)query.data(), query.size(), &state, 1000);
        EXPECT_EQ(d.refusal, c.refusal);
        EXPECT_EQ(d.answer, c.refusal == REFUSAL_NONE);
    }
}

TEST(DecideRequest, WakesArePastTheirSourcesAndHostsRates) {
    static DecisionState state;
    memset(&state, 0, sizeof state);
    networkListLoopback(&state.statusClients);
    networkListLoopback(&state.wakeClients);
    rateSettingsDefault(&state.rateSettings);
    // Keeps the general request limit out of the way, so that only the two wake buckets decide.
    state.rateSettings.burst = 1000;
    state.wakeSourceRate.perSecond = 0.001;
    // The source bucket holds 2 and the host bucket 3, so the source runs out first and both
    // limits can be seen in one run.
    state.wakeSourceRate.burst = 2;
    state.wakeHostRate.perSecond = 0.001;
    state.wakeHostRate.burst = 3;
    addHost(&state, "nas");
    const std::string wakeNas("wake nas", 9);
    std::string outcomes;
    // Two from one source, then its bucket is empty; a second source takes the host's last one.
    for (uint32_t source : {0x7F000001u, 0x7F000001u, 0x7F000001u, 0x7F000002u, 0x7F000003u}) {
        Arrival a = arrival(source, 40000);
        Decision d =
            decideRequest(&a, (const unsigned char *)wakeNas.data(), wakeNas.size(), &state, 1000);
        // A wake over its limit is not started but still gets a reply, unlike a request dropped by
        // the general limit.
        EXPECT_TRUE(d.answer);
        // One letter for each request: w started, s stopped by the source's limit, h by the
        // host's, and ? for some other refusal, which fails the comparison.
        outcomes += d.start                             ? 'w'
                    : d.refusal != REFUSAL_WAKE_LIMITED ? '?'
                    : d.hostLimited                     ? 'h'
                                                        : 's';
    }
    // The third request, stopped by its source, must not use up the host's bucket. Only two of the
    // host's three are gone then, so the second source still gets one and the third source finds
    // it empty.
    EXPECT_EQ(outcomes, "wwswh");
}

TEST(DecideRequest, PastTheRateLimitOnlyEveryFourthIsAnswered) {
    static DecisionState state;
    memset(&state, 0, sizeof state);
    networkListLoopback(&state.statusClients);
    networkListLoopback(&state.controlClients);
    state.rateSettings.perSecond = 1;
    state.rateSettings.burst = 3;
    state.rateSettings.answerEvery = 4;
    state.rateSettings.replyBudget = REPLY_BUDGET_DEFAULT;
    const std::string query("connect", 8);
    std::string answered;
    Arrival a = arrival(0x7F000001, 50000);
    for (int i = 0; i < 11; i++) {
        Decision d =
            decideRequest(&a, (const unsigned char *)query.data(), query.size(), &state, 5000);
        answered += d.answer ? (d.overLimit ? 'o' : 'y') : '-';
    }
    EXPECT_EQ(answered, "yyy---o---o");
    // Another client has its own bucket.
    Arrival b = arrival(0x7F000002, 50000);
    Decision d = decideRequest(&b, (const unsigned char *)query.data(), query.size(), &state, 5000);
    EXPECT_TRUE(d.answer);
    EXPECT_FALSE(d.overLimit);
}

TEST(RequestTable, EveryRowReadsItsWordAndEveryClientRequestHasANamedRow) {
    for (int i = 0; i < REQUEST_TABLE_SIZE; i++) {
        const RequestRow *row = &REQUEST_TABLE[i];
        char request[REQUEST_SIZE];
        snprintf(request, sizeof request, "%s%s", row->word, row->named ? "x" : "");
        Request r;
        parseRequest((const unsigned char *)request, strlen(request) + 1, &r);
        SCOPED_TRACE(request);
        EXPECT_EQ(r.row, row);
    }
    for (NamedRequest named : {NAMED_DIAL, NAMED_HANGUP, NAMED_WAKE}) {
        char request[REQUEST_SIZE];
        formatRequest(request, sizeof request, named, "x");
        Request r;
        parseRequest((const unsigned char *)request, strlen(request) + 1, &r);
        SCOPED_TRACE(request);
        ASSERT_NE(r.row, nullptr);
        EXPECT_TRUE(r.row->named);
        EXPECT_STREQ(r.row->word, requestWord(named));
    }
}

} // namespace
