// linklampctl/history_exchange.h: the pages of usage records and state changes asked of the
// gateway one exchange each (askGateway), read through the view library's history view, and
// how the asking ended, for usage, history and check's month thresholds.
#pragma once

#include <stddef.h>

#include "client/history_view.h"

// How the pages of a connection's records or of the changes were got.
enum HistoryAsk {
    ASKED_ALL = 0,       // every page needed was read
    ASKED_OFF = 1,       // the gateway keeps nothing ("usage off" / "history off")
    ASKED_SILENT = 2,    // no answer of the word to the first page: an older gateway
    ASKED_REFUSED = 3,   // the gateway could not read the request ("usage ?" / "history ?")
    ASKED_CUT_SHORT = 4, // a later page went unanswered or was not the one asked: those before
    ASKED_ENDED = 5      // Ctrl-C, or the reader of standard output went away
};

// Asks for the newest most records of period of the connection wireName (as it travels), page
// after page (16 records a page), into records (most of them); *count gets the number read,
// *pages the pages the gateway keeps of it (0: no records), *flawed whether a line was left
// out. The reason of an ending other than ASKED_ALL is in historyAskProblem().
HistoryAsk askUsage(const char *wireName, UsagePeriod period, int most, UsageRecord *records,
                    int *count, int *pages, bool *flawed);

// Asks for the newest most state changes of the connection wireName (NULL: of all), page after
// page along the gateway's cursor, into events; *count and *flawed as askUsage has them.
HistoryAsk askHistory(const char *wireName, int most, HistoryEvent *events, int *count,
                      bool *flawed);

// The words of the last ending other than ASKED_ALL: "GATEWAY keeps no usage history (usage
// off): ..." and the like, for standard error and check's text.
const char *historyAskProblem(void);

// The exit code of an asking for usage or history: CTL_OK for ASKED_ALL; CTL_NO_HISTORY for a
// gateway that keeps none or an older one; else CTL_NO_ANSWER. Says why on standard error.
int historyAskExit(HistoryAsk ask);
