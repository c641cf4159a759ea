// linklampctl/history_exchange.cpp: asking the gateway for pages of usage records and state
// changes, and telling a gateway without history, an older one and a page lost apart.
#include "linklampctl/history_exchange.h"

#include <string.h>

#include "app/text_format.h"
#include "app/text_rules.h"
#include "linklampctl/ctl.h"
#include "linklampctl/gateway_exchange.h"
#include "linklampctl/report.h"

static GatewayView scratch;     // askGateway's view of an answer no status reply is (large)
static UsageView usagePage;     // the page just read
static HistoryView historyPage; // the page just read
static char problem[1024];      // why the last asking ended short

const char *historyAskProblem(void) {
    return problem;
}

// The ending of an answer that was not the page asked for (word "usage" or "history"; count
// -1 when none came): silence or another reply to the first page is a gateway without the word,
// anything else a page lost. Sets the problem.
static HistoryAsk notAnswered(const char *word, bool first, HistoryRead read, int count) {
    bool silent = count < 0 && !scratch.refused && scratch.state == VIEW_NO_ANSWER;
    if (count < 0 && !silent) { // refused, or not sent: as the exchange says
        copyText(problem, sizeof problem, scratch.problem);
        return ASKED_CUT_SHORT;
    }
    if (first && read != HISTORY_READ_NO_PAGE) {
        (void)formatText(problem, sizeof problem,
                         "%s did not answer the %s request (%s): a gateway without usage and "
                         "history (an older linklampd)?",
                         ctl.gateway, word, silent ? "no answer" : "another reply");
        return ASKED_SILENT;
    }
    (void)formatText(problem, sizeof problem, "%s did not answer %s page of the %s request (%s)%s",
                     ctl.gateway, first ? "the first" : "a later", word,
                     silent                         ? "no answer"
                     : read == HISTORY_READ_NO_PAGE ? "an answer to another page"
                                                    : "another reply",
                     first ? "" : "; what came before it is shown");
    return ASKED_CUT_SHORT;
}

// The ending of an off or '?' answer.
static HistoryAsk offOrRefused(const char *word, bool first, HistoryRead read) {
    if (read == HISTORY_READ_REFUSED) {
        (void)formatText(problem, sizeof problem, "%s could not read the %s request (%s ?)",
                         ctl.gateway, word, word);
        return ASKED_REFUSED;
    }
    if (!first) { // its database went while the pages were asked
        (void)formatText(problem, sizeof problem,
                         "%s stopped keeping %s history while its pages were asked; what came "
                         "before is shown",
                         ctl.gateway, word);
        return ASKED_CUT_SHORT;
    }
    (void)formatText(problem, sizeof problem,
                     "%s keeps no usage history (%s off: it has no state directory, or cannot "
                     "use its database)",
                     ctl.gateway, word);
    return ASKED_OFF;
}

HistoryAsk askUsage(const char *wireName, UsagePeriod period, int most, UsageRecord *records,
                    int *count, int *pages, bool *flawed) {
    *count = 0;
    *pages = 0;
    *flawed = false;
    problem[0] = '\0';
    for (int page = 0; page <= USAGE_VIEW_MOST_PAGE && *count < most; page++) {
        char request[USAGE_REQUEST_SIZE];
        if (formatUsageRequest(period, page, wireName, request, sizeof request) < 0) {
            (void)formatText(problem, sizeof problem, "the name cannot travel in a usage request");
            return ASKED_REFUSED;
        }
        if (askGateway(request, &scratch) != ASK_DONE)
            return ASKED_ENDED;
        int n;
        const char *reply = lastReplyBytes(&n);
        HistoryRead read = reply != NULL ? readUsageAnswer(reply, n, period, page, &usagePage)
                                         : HISTORY_READ_NOT_THEM;
        if (read == HISTORY_READ_OFF || read == HISTORY_READ_REFUSED)
            return offOrRefused("usage", page == 0, read);
        if (read != HISTORY_READ)
            return notAnswered("usage", page == 0, read, reply != NULL ? n : -1);
        *pages = usagePage.pages;
        *flawed = *flawed || usagePage.flawed;
        for (int k = 0; k < usagePage.count && *count < most; k++)
            records[(*count)++] = usagePage.records[k];
        // The last page kept, or one without records (nothing more to come).
        if (page + 1 >= usagePage.pages || usagePage.count == 0)
            break;
    }
    return ASKED_ALL;
}

HistoryAsk askHistory(const char *wireName, int most, HistoryEvent *events, int *count,
                      bool *flawed) {
    *count = 0;
    *flawed = false;
    problem[0] = '\0';
    int64_t before = 0;
    for (bool first = true; *count < most; first = false) {
        char request[HISTORY_REQUEST_SIZE];
        if (formatHistoryRequest(before, wireName, request, sizeof request) < 0) {
            (void)formatText(problem, sizeof problem,
                             "the name cannot travel in a history request");
            return ASKED_REFUSED;
        }
        if (askGateway(request, &scratch) != ASK_DONE)
            return ASKED_ENDED;
        int n;
        const char *reply = lastReplyBytes(&n);
        HistoryRead read = reply != NULL
                               ? readHistoryAnswer(reply, n, before, wireName, &historyPage)
                               : HISTORY_READ_NOT_THEM;
        if (read == HISTORY_READ_OFF || read == HISTORY_READ_REFUSED)
            return offOrRefused("history", first, read);
        if (read != HISTORY_READ)
            return notAnswered("history", first, read, reply != NULL ? n : -1);
        *flawed = *flawed || historyPage.flawed;
        for (int k = 0; k < historyPage.count && *count < most; k++)
            events[(*count)++] = historyPage.events[k];
        // The last page, or one without a change to show (the cursor moves, nothing comes).
        if (historyPage.next == 0 || historyPage.count == 0)
            break;
        before = historyPage.next;
    }
    return ASKED_ALL;
}

int historyAskExit(HistoryAsk ask) {
    if (ask != ASKED_ALL && ask != ASKED_ENDED && problem[0] != '\0')
        reportProblem(problem);
    switch (ask) {
    case ASKED_ALL:
        return CTL_OK;
    case ASKED_OFF:
    case ASKED_SILENT:
        return CTL_NO_HISTORY;
    case ASKED_REFUSED:
    case ASKED_CUT_SHORT:
    case ASKED_ENDED: // the wait cut short: no answer, as the other commands have it
        break;
    }
    return CTL_NO_ANSWER;
}
