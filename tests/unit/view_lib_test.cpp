// tests/unit/view_lib_test.cpp: what the clients share to read and show the gateway: the outcome
// table of a poll, its status lines, the 0xA0 rule both ways, a view's state to the table and the
// network lists.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "client/details_view.h"
#include "client/gateway_view.h"
#include "client/hosts_view.h"
#include "net/poll_outcome.h"
#include "net/wire.h"
#if !defined(_WIN32)
#include <arpa/inet.h>

#include "client/network_list.h"
#endif

namespace {

struct OutcomeCase {
    const char *what;
    PollHeard heard;
    int32_t busyBefore;
    bool dialing;
    OutcomeLamp lamp;
    OutcomeLine line;
    OutcomeList list;
    int dots;
    bool endsDial;
    uint32_t intervalMs;
    int32_t busyAfter;
};

const OutcomeCase OUTCOMES[] = {
    {"down", HEARD_DOWN, 0, false, LAMP_OFF, LINE_DISCONNECTED, LIST_TAKEN, 0, true, 10000, 0},
    {"up ends a dial and the busy count", HEARD_UP, 7, true, LAMP_ON, LINE_CONNECTED, LIST_TAKEN, 0,
     true, 10000, 0},
    {"busy", HEARD_BUSY, 0, false, LAMP_BUSY, LINE_SENT_COMMAND, LIST_KEPT, 0, false, 500, 1},
    {"busy while dialing", HEARD_BUSY, 3, true, LAMP_DIAL, LINE_SENT_COMMAND, LIST_KEPT, 0, false,
     500, 4},
    {"silence", HEARD_SILENCE, 0, true, LAMP_NEUTRAL, LINE_NO_RESPONSE, LIST_DROPPED, 0, true,
     10000, 0},
    {"silence while busy: dots of the counts before", HEARD_SILENCE, 5, true, LAMP_KEPT,
     LINE_SERVER_BUSY, LIST_DROPPED, 5, false, 500, 6},
    {"the last busy silence gives up", HEARD_SILENCE, 239, true, LAMP_NEUTRAL, LINE_SERVER_BUSY,
     LIST_DROPPED, 239, true, 10000, 0},
    {"long busy: the dots a line holds", HEARD_SILENCE, 1000, false, LAMP_NEUTRAL, LINE_SERVER_BUSY,
     LIST_DROPPED, 241, true, 10000, 0},
    {"another status byte changes nothing", HEARD_OTHER, 9, true, LAMP_KEPT, LINE_KEPT, LIST_KEPT,
     0, false, 0, 9},
};

TEST(PollOutcome, EachHeardByTheTable) {
    for (const OutcomeCase &c : OUTCOMES) {
        int32_t count = c.busyBefore;
        PollOutcome o = pollOutcome(c.heard, &count, c.dialing);
        EXPECT_EQ(o.lamp, c.lamp) << c.what;
        EXPECT_EQ(o.line, c.line) << c.what;
        EXPECT_EQ(o.list, c.list) << c.what;
        EXPECT_EQ(o.dots, c.dots) << c.what;
        EXPECT_EQ(o.endsDial, c.endsDial) << c.what;
        EXPECT_EQ(o.intervalMs, c.intervalMs) << c.what;
        EXPECT_EQ(count, c.busyAfter) << c.what;
    }
}

struct LineCase {
    OutcomeLine line;
    int dots;
    size_t size;
    const char *text;
};

TEST(PollOutcome, LinesInTheTraysWordsCutToTheirRoom) {
    const LineCase LINES[] = {
        {LINE_DISCONNECTED, 0, 64, "Disconnected"},
        {LINE_CONNECTED, 0, 64, "Connected"},
        {LINE_SENT_COMMAND, 0, 64, "Sent command: dial ISP"},
        {LINE_NO_RESPONSE, 0, 64, "No response from gw.example"},
        {LINE_SERVER_BUSY, 3, 64, "Server is busy..."},
        {LINE_SERVER_BUSY, 0, 64, "Server is busy"},
        {LINE_SERVER_BUSY, 8, 18, "Server is busy..."},
        {LINE_SENT_COMMAND, 0, 10, "Sent comm"},
        {LINE_KEPT, 0, 64, ""},
    };
    for (const LineCase &c : LINES) {
        PollOutcome o = {LAMP_KEPT, c.line, LIST_KEPT, c.dots, false, 0};
        char out[64];
        memset(out, 'x', sizeof out);
        int n = formatOutcomeLine(&o, "dial ISP", "gw.example", out, c.size);
        EXPECT_STREQ(out, c.text) << c.line << " " << c.size;
        EXPECT_EQ(n, (int)strlen(c.text)) << c.line << " " << c.size;
    }
}

TEST(PollOutcome, TheLongestBusyLineFillsAStatusLine) {
    int32_t count = 5000;
    PollOutcome o = pollOutcome(HEARD_SILENCE, &count, false);
    char out[OUTCOME_LINE_SIZE];
    EXPECT_EQ(formatOutcomeLine(&o, "", "", out, sizeof out), OUTCOME_LINE_SIZE - 1);
    EXPECT_EQ(std::string(out), "Server is busy" + std::string(241, '.'));
}

TEST(NameRule, SpacesAndNbspBothWays) {
    const char *const NAMES[][2] = {
        {"Office DSL", "Office\xa0"
                       "DSL"},
        {" two  spaces ", "\xa0two\xa0\xa0spaces\xa0"},
        {"", ""},
        {"tab\tstays", "tab\tstays"},
    };
    for (const auto &n : NAMES) {
        char text[64];
        strcpy(text, n[0]);
        spacesToNbsp(text);
        EXPECT_STREQ(text, n[1]) << n[0];
        nbspToSpaces(text);
        EXPECT_STREQ(text, n[0]) << n[0];
    }
}

TEST(GatewayView, ViewStatesToTheOutcomeTable) {
    const struct {
        ViewState state;
        PollHeard heard;
    } STATES[] = {{VIEW_DOWN, HEARD_DOWN},        {VIEW_UP, HEARD_UP},
                  {VIEW_BUSY, HEARD_BUSY},        {VIEW_NO_ANSWER, HEARD_SILENCE},
                  {VIEW_NOT_SENT, HEARD_SILENCE}, {VIEW_UNREADABLE, HEARD_OTHER}};
    for (const auto &s : STATES)
        EXPECT_EQ(viewHeard(s.state), s.heard) << s.state;
}

TEST(GatewayView, NamesAsTheyTravelAndAsTyped) {
    static GatewayView view;
    const char reply[] = "1<Office\xa0"
                         "DSL>\nBackup Modem\n";
    readGatewayReply(reply, (int)strlen(reply), "gw", &view);
    ASSERT_EQ(view.count, 2);
    EXPECT_STREQ(view.connections[0].wireName, "Office\xa0"
                                               "DSL");
    EXPECT_STREQ(view.connections[0].name, "Office DSL");
    EXPECT_STREQ(view.connections[1].wireName, "Backup\xa0Modem");
    EXPECT_STREQ(view.connections[1].name, "Backup Modem");
}

TEST(HostsView, TheHostsAnswerOnly) {
    const struct {
        const char *reply;
        bool read;
        int count;
        const char *first; // as typed
    } CASES[] = {
        {"hosts\nOffice\xa0PC\nNAS\n", true, 2, "Office PC"},
        {"hosts\n", true, 0, NULL},
        {"hosts\nNAS\ncut", true, 1, "NAS"},
        {"0ISP\n", false, 0, NULL},
        {"hosts", false, 0, NULL},
        {"", false, 0, NULL},
    };
    for (const auto &c : CASES) {
        static HostsView view;
        view.count = -1;
        EXPECT_EQ(readHostsReply(c.reply, &view), c.read) << c.reply;
        EXPECT_EQ(view.count, c.read ? c.count : -1) << c.reply;
        if (c.first != NULL) {
            EXPECT_STREQ(view.hosts[0].name, c.first) << c.reply;
        }
    }
    static HostsView view;
    ASSERT_TRUE(readHostsReply("hosts\nOffice\xa0PC\n", &view));
    EXPECT_STREQ(view.hosts[0].wireName, "Office\xa0PC");
}

#if !defined(_WIN32)
NetworkList listOf(std::initializer_list<const char *> texts) {
    NetworkList list = {};
    for (const char *t : texts) {
        Network n;
        EXPECT_EQ(parseNetwork(t, &n), 0) << t;
        networkListAdd(&list, &n);
    }
    return list;
}

TEST(NetworkList, ListWithinList) {
    const struct {
        const char *what;
        NetworkList inner, outer;
        bool within;
    } CASES[] = {
        {"an address in a network", listOf({"192.0.2.7"}), listOf({"192.0.2.0/24"}), true},
        {"a wider network", listOf({"192.0.2.0/23"}), listOf({"192.0.2.0/24"}), false},
        {"each in another", listOf({"192.0.2.0/25", "198.51.100.9"}),
         listOf({"198.51.100.0/24", "192.0.2.0/24"}), true},
        {"one outside", listOf({"192.0.2.1", "203.0.113.1"}), listOf({"192.0.2.0/24"}), false},
        {"the empty list", listOf({}), listOf({"192.0.2.0/24"}), true},
        {"everything", listOf({"203.0.113.0/24"}), listOf({"0.0.0.0/0"}), true},
    };
    for (const auto &c : CASES)
        EXPECT_EQ(networkListWithin(&c.inner, &c.outer), c.within) << c.what;
}
#endif

// The details answers: each page read into the view, malformed and cut lines left out.
struct DetailsCase {
    const char *what;
    const char *reply;
    int page;
    DetailsRead read;
    int count;   // entries after it
    bool flawed; // a line left out
    int pages;
};

const DetailsCase DETAILS_CASES[] = {
    {"one page", "details 1/1\nISP\tup\t1799000000\tdial:192.0.2.10:40000\t198.51.100.7\t5\t6\n", 1,
     DETAILS_READ, 1, false, 1},
    {"no connections", "details 1/1\n", 1, DETAILS_READ, 0, false, 1},
    {"a second page", "details 2/3\nA\tdown\t0\tstart\t-\t-\t-\n", 2, DETAILS_READ, 1, false, 3},
    {"another page than asked", "details 0/3\n", 1, DETAILS_NO_PAGE, 0, false, 0},
    {"a status reply", "1<ISP>\n", 1, DETAILS_NOT_THEM, 0, false, 0},
    {"no head line", "details 1/1", 1, DETAILS_NOT_THEM, 0, false, 0},
    {"no pages", "details 1/0\n", 1, DETAILS_NOT_THEM, 0, false, 0},
    {"a cut line", "details 1/1\nA\tdown\t0\tstart\t-\t-\t-\nB\tup\t0", 1, DETAILS_READ, 1, true,
     1},
    {"a bad state", "details 1/1\nA\tbusy\t0\tstart\t-\t-\t-\n", 1, DETAILS_READ, 0, true, 1},
    {"a negative time", "details 1/1\nA\tup\t-1\tstart\t-\t-\t-\n", 1, DETAILS_READ, 0, true, 1},
    {"a leading zero", "details 1/1\nA\tup\t01\tstart\t-\t-\t-\n", 1, DETAILS_READ, 0, true, 1},
    {"no address", "details 1/1\nA\tup\t1\tstart\t1.2.3\t-\t-\n", 1, DETAILS_READ, 0, true, 1},
    {"a space in the cause", "details 1/1\nA\tup\t1\ta b\t-\t-\t-\n", 1, DETAILS_READ, 0, true, 1},
    {"a count past 64 bits", "details 1/1\nA\tup\t1\town\t-\t18446744073709551616\t0\n", 1,
     DETAILS_READ, 0, true, 1},
    {"the largest count", "details 1/1\nA\tup\t1\town\t-\t18446744073709551615\t0\n", 1,
     DETAILS_READ, 1, false, 1},
    {"an eighth field", "details 1/1\nA\tup\t1\town\t-\t1\t2\t3\n", 1, DETAILS_READ, 0, true, 1},
};

TEST(DetailsView, EachAnswerReadByItsRules) {
    static DetailsView view;
    for (const DetailsCase &c : DETAILS_CASES) {
        clearDetails(&view);
        EXPECT_EQ(readDetailsAnswer(c.reply, (int)strlen(c.reply), c.page, &view), c.read)
            << c.what;
        EXPECT_EQ(view.count, c.count) << c.what;
        EXPECT_EQ(view.flawed, c.flawed) << c.what;
        EXPECT_EQ(view.pages, c.pages) << c.what;
    }
}

TEST(DetailsView, FieldsAndPagesTogether) {
    static DetailsView view;
    clearDetails(&view);
    const char *first =
        "details 1/2\nOffice\xa0"
        "DSL\tup\t1799000000\tdial:192.0.2.10:40000\t198.51.100.7\t123456789012\t42\n";
    const char *second = "details 2/2\nModem\tdown\t1799000100\town\t-\t-\t-\n";
    ASSERT_EQ(readDetailsAnswer(first, (int)strlen(first), 1, &view), DETAILS_READ);
    ASSERT_EQ(readDetailsAnswer(second, (int)strlen(second), 2, &view), DETAILS_READ);
    ASSERT_EQ(view.count, 2);
    const DetailsEntry *office = findDetails(&view, "Office\xa0"
                                                    "DSL");
    ASSERT_NE(office, nullptr);
    EXPECT_TRUE(office->up);
    EXPECT_EQ(office->since, 1799000000);
    EXPECT_STREQ(office->cause, "dial:192.0.2.10:40000");
    EXPECT_TRUE(office->hasAddress);
    EXPECT_STREQ(office->address, "198.51.100.7");
    EXPECT_TRUE(office->hasRx && office->hasTx);
    EXPECT_EQ(office->rx, 123456789012u);
    EXPECT_EQ(office->tx, 42u);
    const DetailsEntry *modem = findDetails(&view, "Modem");
    ASSERT_NE(modem, nullptr);
    EXPECT_FALSE(modem->up || modem->hasAddress || modem->hasRx || modem->hasTx);
    EXPECT_EQ(findDetails(&view, "Office DSL"), nullptr); // names as they travel
    // A page read again replaces its entries.
    const char *again = "details 2/2\nModem\tup\t1799000200\town\t-\t-\t-\n";
    ASSERT_EQ(readDetailsAnswer(again, (int)strlen(again), 2, &view), DETAILS_READ);
    EXPECT_EQ(view.count, 2);
    EXPECT_EQ(findDetails(&view, "Modem")->since, 1799000200);
    char text[32];
    formatDetailsTime(1799000000, text, sizeof text);
    EXPECT_STREQ(text, "2027-01-03T18:13:20Z");
    char request[DETAILS_REQUEST_SIZE];
    formatDetailsRequest(12, request, sizeof request);
    EXPECT_STREQ(request, "details 12");
}

} // namespace
