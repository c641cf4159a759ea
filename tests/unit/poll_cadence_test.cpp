// tests/unit/poll_cadence_test.cpp: the polling rules that the tray's poller and linklampctl
// watch share.
#include <gtest/gtest.h>

#include <string>

#include "net/poll_cadence.h"

namespace {

// Runs what the polls saw ('s' state, 'b' busy, '-' silence) and writes one letter a poll: 'n'
// the normal interval, 'b' busy, 'g' gave up.
std::string run(const std::string &seen, int32_t *count) {
    std::string out;
    for (char c : seen) {
        PollStep step = pollCadenceStep(count, c == 's'   ? SEEN_STATE
                                               : c == 'b' ? SEEN_BUSY
                                                          : SEEN_SILENCE);
        EXPECT_EQ(step.intervalMs,
                  step.busy ? (uint32_t)POLL_BUSY_INTERVAL_MS : (uint32_t)POLL_NORMAL_INTERVAL_MS);
        out += step.gaveUp ? 'g' : step.busy ? 'b' : 'n';
    }
    return out;
}

TEST(PollCadence, SilenceAfterBusyStaysBusyUntilTheLimit) {
    int32_t count = 0;
    EXPECT_EQ(run("s-s", &count), "nnn");
    EXPECT_EQ(run("b--s", &count), "bbbn");
    EXPECT_EQ(count, 0);
    // 1 busy reply, then silences: the 240th count gives up.
    std::string seen = "b" + std::string(POLL_BUSY_GIVE_UP - 1, '-') + "-";
    std::string expected = std::string(POLL_BUSY_GIVE_UP - 1, 'b') + "g" + "n";
    EXPECT_EQ(run(seen, &count), expected);
    EXPECT_EQ(count, 0);
}

TEST(PollCadence, BusyRepliesNeverGiveUpAndTheCountStopsAtItsTop) {
    int32_t count = POLL_BUSY_GIVE_UP + 5;
    EXPECT_EQ(run("bb", &count), "bb");
    EXPECT_EQ(run("-", &count), "g"); // past the limit: the first silence gives up
    count = INT32_MAX;
    EXPECT_EQ(run("b", &count), "b");
    EXPECT_EQ(count, INT32_MAX);
}

} // namespace
