// linklampctl/check_month.h: check's month thresholds (--warning-if-month-over,
// --critical-if-month-over): this month's online time or traffic of a connection named, from
// the newest monthly record the gateway keeps, weighed against them.
#pragma once

#include <stddef.h>

// True when a month threshold was given.
bool monthLimitsAsked(void);

// Asks for this month's record of the connection wireName and weighs it: appends its words to
// state (" (this month 4d 4h online, 51.2 GiB)") and its performance data to datum
// (month_online_LABEL in seconds and month_traffic_LABEL in bytes, with the thresholds of
// their kind). Returns CHECK_OK, CHECK_WARNING or CHECK_CRITICAL, or CHECK_UNKNOWN with the
// reason in monthProblem(): a gateway without usage history (asked once for all the names), or
// a traffic threshold for a connection without counters.
int judgeMonth(const char *wireName, const char *label, char *state, size_t stateSize, char *datum,
               size_t datumSize);

// Why the thresholds could not be judged ("" when they were).
const char *monthProblem(void);
