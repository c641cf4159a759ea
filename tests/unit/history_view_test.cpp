// tests/unit/history_view_test.cpp: the usage and history requests as they travel, their
// answers read page by page (malformed and cut lines, counts past 64 bits, pages not asked for
// left out), their JSON form, and durations and sizes as people write and read them.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "client/history_json.h"
#include "client/history_view.h"
#include "client/usage_units.h"

namespace {

TEST(HistoryView, RequestsAsTheyTravel) {
    const struct {
        UsagePeriod period;
        int page;
        const char *name;
        int length; // -1: refused
        const char *text;
    } USAGE[] = {
        {USAGE_DAYS, 0, "ISP", 13, "usage d 0 ISP"},
        {USAGE_MONTHS, 12,
         "Office\xa0"
         "DSL",
         21,
         "usage m 12 Office\xa0"
         "DSL"},
        {USAGE_HOURS, 9999, "A", 14, "usage h 9999 A"},
        {USAGE_DAYS, 10000, "A", -1, ""},
        {USAGE_DAYS, -1, "A", -1, ""},
        {USAGE_DAYS, 0, "", -1, ""},
        {USAGE_DAYS, 0, "Office DSL", -1, ""}, // a name travels with 0xA0 for its spaces
        {(UsagePeriod)'w', 0, "A", -1, ""},
    };
    for (const auto &c : USAGE) {
        char out[USAGE_REQUEST_SIZE];
        EXPECT_EQ(formatUsageRequest(c.period, c.page, c.name, out, sizeof out), c.length)
            << c.text;
        EXPECT_STREQ(out, c.text);
    }
    char out[USAGE_REQUEST_SIZE];
    std::string longest(255, 'N');
    EXPECT_EQ(formatUsageRequest(USAGE_DAYS, 9999, longest.c_str(), out, sizeof out),
              (int)strlen("usage d 9999 ") + 255);
    EXPECT_EQ(formatUsageRequest(USAGE_DAYS, 0, (longest + "N").c_str(), out, sizeof out), -1);
    // A room too small for the whole request: none, never a cut one.
    EXPECT_EQ(formatUsageRequest(USAGE_DAYS, 0, "ISP", out, 13), -1);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(formatUsageRequest(USAGE_DAYS, 0, "ISP", out, 14), 13);

    const struct {
        int64_t before;
        const char *name;
        int length;
        const char *text;
    } HISTORY[] = {
        {0, NULL, 9, "history 0"},
        {0, "", 9, "history 0"},
        {1234, "ISP", 16, "history 1234 ISP"},
        {INT64_MAX, "A", 29, "history 9223372036854775807 A"},
        {-1, NULL, -1, ""},
        {0, "Office DSL", -1, ""},
    };
    for (const auto &c : HISTORY) {
        char text[HISTORY_REQUEST_SIZE];
        EXPECT_EQ(formatHistoryRequest(c.before, c.name, text, sizeof text), c.length) << c.text;
        EXPECT_STREQ(text, c.text);
    }
    char text[HISTORY_REQUEST_SIZE];
    EXPECT_EQ(formatHistoryRequest(1234, "ISP", text, 16), -1);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(formatHistoryRequest(INT64_MAX, longest.c_str(), text, sizeof text),
              (int)strlen("history 9223372036854775807 ") + 255);
}

// The usage answers: what each reads as, and its records.
struct UsageCase {
    const char *what;
    const char *reply;
    UsagePeriod period;
    int page;
    HistoryRead read;
    int count;
    bool flawed;
    int pages;
};

const UsageCase USAGE_CASES[] = {
    {"one record", "usage d 0 1\n2027-01-04 90 1234 56\n", USAGE_DAYS, 0, HISTORY_READ, 1, false,
     1},
    {"no records", "usage d 0 0\n", USAGE_DAYS, 0, HISTORY_READ, 0, false, 0},
    {"a page past the last", "usage m 3 2\n", USAGE_MONTHS, 3, HISTORY_READ, 0, false, 2},
    {"hours with their offsets",
     "usage h 0 1\n2027-01-04T10:00+0100 3600 1 2\n2027-01-04T09:00-0030 60 - -\n", USAGE_HOURS, 0,
     HISTORY_READ, 2, false, 1},
    {"off", "usage off\n", USAGE_DAYS, 0, HISTORY_READ_OFF, 0, false, 0},
    {"refused", "usage ?\n", USAGE_DAYS, 0, HISTORY_READ_REFUSED, 0, false, 0},
    {"another page", "usage d 1 3\n2027-01-04 90 1 2\n", USAGE_DAYS, 0, HISTORY_READ_NO_PAGE, 0,
     false, 0},
    {"another period", "usage m 0 1\n2027-01-01 90 1 2\n", USAGE_DAYS, 0, HISTORY_READ_NO_PAGE, 0,
     false, 0},
    {"a status reply", "1<ISP>\n", USAGE_DAYS, 0, HISTORY_READ_NOT_THEM, 0, false, 0},
    {"a details answer", "details 1/1\n", USAGE_DAYS, 0, HISTORY_READ_NOT_THEM, 0, false, 0},
    {"no head line", "usage d 0 1", USAGE_DAYS, 0, HISTORY_READ_NOT_THEM, 0, false, 0},
    {"a head without pages", "usage d 0\n", USAGE_DAYS, 0, HISTORY_READ_NOT_THEM, 0, false, 0},
    {"a head of another period letter", "usage w 0 1\n", USAGE_DAYS, 0, HISTORY_READ_NOT_THEM, 0,
     false, 0},
    {"off with more", "usage off\nx\n", USAGE_DAYS, 0, HISTORY_READ_NOT_THEM, 0, false, 0},
    {"a cut line", "usage d 0 1\n2027-01-04 90 1 2\n2027-01-03 9", USAGE_DAYS, 0, HISTORY_READ, 1,
     true, 1},
    {"a day with a time", "usage d 0 1\n2027-01-04T10:00+0100 90 1 2\n", USAGE_DAYS, 0,
     HISTORY_READ, 0, true, 1},
    {"an hour without its offset", "usage h 0 1\n2027-01-04T10:00 90 1 2\n", USAGE_HOURS, 0,
     HISTORY_READ, 0, true, 1},
    {"a negative time online", "usage d 0 1\n2027-01-04 -5 1 2\n", USAGE_DAYS, 0, HISTORY_READ, 0,
     true, 1},
    {"a leading zero", "usage d 0 1\n2027-01-04 05 1 2\n", USAGE_DAYS, 0, HISTORY_READ, 0, true, 1},
    {"a count past 64 bits", "usage d 0 1\n2027-01-04 5 18446744073709551616 2\n", USAGE_DAYS, 0,
     HISTORY_READ, 0, true, 1},
    {"the largest count", "usage d 0 1\n2027-01-04 5 18446744073709551615 2\n", USAGE_DAYS, 0,
     HISTORY_READ, 1, false, 1},
    {"a time online past 63 bits", "usage d 0 1\n2027-01-04 9223372036854775808 1 2\n", USAGE_DAYS,
     0, HISTORY_READ, 0, true, 1},
    {"a fifth field", "usage d 0 1\n2027-01-04 5 1 2 3\n", USAGE_DAYS, 0, HISTORY_READ, 0, true, 1},
    {"two spaces", "usage d 0 1\n2027-01-04  5 1 2\n", USAGE_DAYS, 0, HISTORY_READ, 0, true, 1},
    {"a tab for a space", "usage d 0 1\n2027-01-04\t5 1 2\n", USAGE_DAYS, 0, HISTORY_READ, 0, true,
     1},
};

TEST(HistoryView, EachUsageAnswerReadByItsRules) {
    static UsageView view;
    for (const UsageCase &c : USAGE_CASES) {
        EXPECT_EQ(readUsageAnswer(c.reply, (int)strlen(c.reply), c.period, c.page, &view), c.read)
            << c.what;
        EXPECT_EQ(view.count, c.count) << c.what;
        EXPECT_EQ(view.flawed, c.flawed) << c.what;
        EXPECT_EQ(view.pages, c.pages) << c.what;
    }
}

TEST(HistoryView, UsageRecordsAndAPageFull) {
    static UsageView view;
    const char *reply = "usage h 0 3\n2027-01-04T10:00+0100 3600 123456789012 42\n"
                        "2027-01-04T09:00+0100 60 - -\n";
    ASSERT_EQ(readUsageAnswer(reply, (int)strlen(reply), USAGE_HOURS, 0, &view), HISTORY_READ);
    ASSERT_EQ(view.count, 2);
    EXPECT_EQ(view.period, USAGE_HOURS);
    EXPECT_STREQ(view.records[0].start, "2027-01-04T10:00+0100");
    EXPECT_EQ(view.records[0].online, 3600);
    EXPECT_TRUE(view.records[0].hasRx && view.records[0].hasTx);
    EXPECT_EQ(view.records[0].rx, 123456789012u);
    EXPECT_EQ(view.records[0].tx, 42u);
    EXPECT_EQ(view.records[1].online, 60);
    EXPECT_FALSE(view.records[1].hasRx || view.records[1].hasTx);
    // A page holds 16 records: a seventeenth is left out.
    std::string full = "usage d 0 2\n";
    for (int k = 0; k < USAGE_PAGE_ROWS + 1; k++)
        full += "2027-01-" + std::to_string(10 + k) + " 1 2 3\n";
    ASSERT_EQ(readUsageAnswer(full.c_str(), (int)full.size(), USAGE_DAYS, 0, &view), HISTORY_READ);
    EXPECT_EQ(view.count, USAGE_PAGE_ROWS);
    EXPECT_TRUE(view.flawed);
    EXPECT_STREQ(view.records[USAGE_PAGE_ROWS - 1].start, "2027-01-25");
}

// The history answers.
struct EventCase {
    const char *what;
    const char *reply;
    int64_t before;
    const char *name;
    HistoryRead read;
    int count;
    bool flawed;
    int64_t next;
};

#define DIAL_LINE                                                                                  \
    "2027-01-04T10:00:05+0100 ISP down up 127.0.0.1:40000 dialled by 127.0.0.1:40000\n"
#define START_LINE                                                                                 \
    "2027-01-04T09:00:00+0100 Office\xa0"                                                          \
    "DSL none down - at start\n"

const EventCase EVENT_CASES[] = {
    {"one change", "history 0\n" DIAL_LINE, 0, NULL, HISTORY_READ, 1, false, 0},
    {"two, more to come", "history 17\n" DIAL_LINE START_LINE, 0, NULL, HISTORY_READ, 2, false, 17},
    {"the next page", "history 3\n" DIAL_LINE, 17, NULL, HISTORY_READ, 1, false, 3},
    {"no changes", "history 0\n", 0, NULL, HISTORY_READ, 0, false, 0},
    {"of one connection", "history 0\n" DIAL_LINE, 0, "ISP", HISTORY_READ, 1, false, 0},
    {"another connection's change", "history 0\n" DIAL_LINE START_LINE, 0, "ISP", HISTORY_READ, 1,
     true, 0},
    {"off", "history off\n", 0, NULL, HISTORY_READ_OFF, 0, false, 0},
    {"refused", "history ?\n", 0, NULL, HISTORY_READ_REFUSED, 0, false, 0},
    {"a cursor that does not go back", "history 17\n" DIAL_LINE, 17, NULL, HISTORY_READ_NO_PAGE, 0,
     false, 0},
    {"a status reply", "0ISP\n", 0, NULL, HISTORY_READ_NOT_THEM, 0, false, 0},
    {"a usage answer", "usage d 0 0\n", 0, NULL, HISTORY_READ_NOT_THEM, 0, false, 0},
    {"no head line", "history 0", 0, NULL, HISTORY_READ_NOT_THEM, 0, false, 0},
    {"a negative cursor", "history -1\n", 0, NULL, HISTORY_READ_NOT_THEM, 0, false, 0},
    {"a cursor past 63 bits", "history 9223372036854775808\n", 0, NULL, HISTORY_READ_NOT_THEM, 0,
     false, 0},
    {"a cut line", "history 0\n" DIAL_LINE "2027-01-04T09:00:00+0100 ISP", 0, NULL, HISTORY_READ, 1,
     true, 0},
    {"a time without its offset", "history 0\n2027-01-04T10:00:05 ISP down up - on its own\n", 0,
     NULL, HISTORY_READ, 0, true, 0},
    {"an unknown state", "history 0\n2027-01-04T10:00:05+0100 ISP down busy - on its own\n", 0,
     NULL, HISTORY_READ, 0, true, 0},
    {"none is no state to go to", "history 0\n2027-01-04T10:00:05+0100 ISP up none - on its own\n",
     0, NULL, HISTORY_READ, 0, true, 0},
    {"no cause", "history 0\n2027-01-04T10:00:05+0100 ISP down up -\n", 0, NULL, HISTORY_READ, 0,
     true, 0},
    {"a control byte in the cause",
     "history 0\n2027-01-04T10:00:05+0100 ISP down up - on its\town\n", 0, NULL, HISTORY_READ, 0,
     true, 0},
    {"a cause too long for its room",
     "history 0\n2027-01-04T10:00:05+0100 ISP down up - "
     "a cause of far more than sixty-three bytes, which no gateway writes at all\n",
     0, NULL, HISTORY_READ, 0, true, 0},
};

TEST(HistoryView, EachHistoryAnswerReadByItsRules) {
    static HistoryView view;
    for (const EventCase &c : EVENT_CASES) {
        EXPECT_EQ(readHistoryAnswer(c.reply, (int)strlen(c.reply), c.before, c.name, &view), c.read)
            << c.what;
        EXPECT_EQ(view.count, c.count) << c.what;
        EXPECT_EQ(view.flawed, c.flawed) << c.what;
        EXPECT_EQ(view.next, c.next) << c.what;
    }
}

TEST(HistoryView, ChangesFieldByField) {
    static HistoryView view;
    const char *reply = "history 5\n" DIAL_LINE START_LINE;
    ASSERT_EQ(readHistoryAnswer(reply, (int)strlen(reply), 0, NULL, &view), HISTORY_READ);
    ASSERT_EQ(view.count, 2);
    const HistoryEvent &dial = view.events[0], &start = view.events[1];
    EXPECT_STREQ(dial.time, "2027-01-04T10:00:05+0100");
    EXPECT_STREQ(dial.wireName, "ISP");
    EXPECT_STREQ(dial.from, "down");
    EXPECT_STREQ(dial.to, "up");
    EXPECT_TRUE(dial.hasRequester);
    EXPECT_STREQ(dial.requester, "127.0.0.1:40000");
    EXPECT_STREQ(dial.cause, "dialled by 127.0.0.1:40000");
    EXPECT_STREQ(start.wireName, "Office\xa0"
                                 "DSL");
    EXPECT_STREQ(start.from, "none");
    EXPECT_FALSE(start.hasRequester);
    EXPECT_STREQ(start.cause, "at start");
    EXPECT_EQ(view.next, 5);
}

TEST(HistoryView, TheJsonForms) {
    UsageRecord counted = {"2027-01-04", 90, true, true, 18446744073709551615u, 56};
    EXPECT_EQ(usageRecordJson(&counted).dump(),
              "{\"start\":\"2027-01-04\",\"online_seconds\":90,"
              "\"rx_bytes\":18446744073709551615,\"tx_bytes\":56}");
    UsageRecord uncounted = {"2027-01", 5, false, false, 0, 0};
    EXPECT_EQ(usageRecordJson(&uncounted).dump(), "{\"start\":\"2027-01\",\"online_seconds\":5}");
    static HistoryView view;
    const char *reply = "history 0\n" START_LINE "2027-01-04T09:00:00+0100 Caf\xe9 down up "
                        "127.0.0.1:40000 dialled by 127.0.0.1:40000\n";
    ASSERT_EQ(readHistoryAnswer(reply, (int)strlen(reply), 0, NULL, &view), HISTORY_READ);
    ASSERT_EQ(view.count, 2);
    EXPECT_EQ(historyEventJson(&view.events[0], CODEPAGE_CP1252).dump(),
              "{\"time\":\"2027-01-04T09:00:00+0100\",\"name\":\"Office DSL\","
              "\"name_hex\":\"4f66666963652044534c\",\"from\":\"none\",\"to\":\"down\","
              "\"cause\":\"at start\"}");
    EXPECT_EQ(historyEventJson(&view.events[1], CODEPAGE_CP1252).dump(),
              "{\"time\":\"2027-01-04T09:00:00+0100\",\"name\":\"Caf\xc3\xa9\","
              "\"name_hex\":\"436166e9\",\"from\":\"down\",\"to\":\"up\","
              "\"requester\":\"127.0.0.1:40000\",\"cause\":\"dialled by 127.0.0.1:40000\"}");
}

TEST(UsageUnits, DurationsAndSizesAsWritten) {
    const struct {
        const char *text;
        bool duration, size; // read as one, as the other
        uint64_t value;
    } CASES[] = {
        {"100h", true, false, 360000},
        {"90m", true, false, 5400},
        {"3d", true, false, 259200},
        {"45s", true, false, 45},
        {"36600d", true, false, 36600ull * 86400u},
        {"36601d", false, false, 0}, // past 100 years
        {"0h", false, false, 0},
        {"05h", false, false, 0},
        {"1.5h", false, false, 0},
        {"h", false, false, 0},
        {"100H", false, false, 0}, // a duration's unit is small
        {"5hh", false, false, 0},
        {"1048576", false, true, 1048576},
        {"50GB", false, true, 50000000000ull},
        {"50gb", false, true, 50000000000ull},
        {"500MiB", false, true, 500ull << 20},
        {"2kB", false, true, 2000},
        {"7B", false, true, 7},
        {"1PiB", false, true, 1ull << 50},
        {"18446744073709551615", false, true, UINT64_MAX},
        {"18446744073709551616", false, false, 0}, // past 64 bits
        {"16384PiB", false, false, 0},
        {"500M", false, false, 0}, // megabytes or minutes: neither
        {"5 GB", false, false, 0},
        {"", false, false, 0},
        {"-5GB", false, false, 0},
    };
    for (const auto &c : CASES) {
        uint64_t value = 12345;
        EXPECT_EQ(readDuration(c.text, &value), c.duration) << c.text;
        if (c.duration) {
            EXPECT_EQ(value, c.value) << c.text;
        }
        value = 12345;
        EXPECT_EQ(readSize(c.text, &value), c.size) << c.text;
        if (c.size) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(UsageUnits, DurationsAndSizesAsShown) {
    const struct {
        int64_t seconds;
        const char *text;
    } DURATIONS[] = {{0, "0s"},         {-5, "0s"},
                     {45, "45s"},       {725, "12m 5s"},
                     {12300, "3h 25m"}, {360000, "4d 4h"},
                     {86400, "1d 0h"},  {3600, "1h 0m"},
                     {60, "1m 0s"},     {INT64_MAX, "106751991167300d 15h"}};
    for (const auto &d : DURATIONS) {
        char text[USAGE_UNIT_TEXT_SIZE];
        formatDuration(d.seconds, text, sizeof text);
        EXPECT_STREQ(text, d.text) << d.seconds;
    }
    const struct {
        uint64_t bytes;
        const char *text;
    } SIZES[] = {{0, "0 B"},
                 {1023, "1023 B"},
                 {1024, "1.0 KiB"},
                 {1229, "1.2 KiB"},
                 {1048575, "1023.9 KiB"},
                 {1048576, "1.0 MiB"},
                 {55000000000ull, "51.2 GiB"},
                 {UINT64_MAX, "15.9 EiB"}};
    for (const auto &z : SIZES) {
        char text[USAGE_UNIT_TEXT_SIZE];
        formatSize(z.bytes, text, sizeof text);
        EXPECT_STREQ(text, z.text) << z.bytes;
    }
}

} // namespace
