// tests/unit/view_lib_test.cpp: what the clients share to read and show the gateway: the outcome
// table of a poll, its status lines, the 0xA0 rule both ways, a view's state to the table and the
// network lists.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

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

} // namespace
