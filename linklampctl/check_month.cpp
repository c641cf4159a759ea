// linklampctl/check_month.cpp: check's thresholds on this month's online time or traffic.
#include "linklampctl/check_month.h"

#include <string.h>

#include "app/text_format.h"
#include "app/text_rules.h"
#include "client/usage_units.h"
#include "linklampctl/ctl.h"
#include "linklampctl/history_exchange.h"

static bool gatewayKeepsNone = false; // it answered usage off, or not at all: not asked again
static char problem[1024];

bool monthLimitsAsked(void) {
    return ctl.monthWarning.kind != MONTH_LIMIT_NONE || ctl.monthCritical.kind != MONTH_LIMIT_NONE;
}

const char *monthProblem(void) {
    return problem;
}

// Appends text to out (size bytes), cut at its end.
static void append(char *out, size_t size, const char *text) {
    size_t used = strlen(out);
    copyText(out + used, size - used, text);
}

// The threshold's value as a performance datum's warn or crit, when it is of kind; else "".
static void limitText(const MonthLimit *limit, MonthLimitKind kind, char *out, size_t size) {
    out[0] = '\0';
    if (limit->kind == kind)
        (void)formatText(out, size, "%llu", (unsigned long long)limit->value);
}

// Appends both data to datum: the values, or U where they are not known.
static void appendData(char *datum, size_t size, const char *label, const char *online,
                       const char *traffic) {
    char warn[24], crit[24], piece[4 * WIRE_NAME_SIZE + 128];
    limitText(&ctl.monthWarning, MONTH_LIMIT_ONLINE, warn, sizeof warn);
    limitText(&ctl.monthCritical, MONTH_LIMIT_ONLINE, crit, sizeof crit);
    (void)formatText(piece, sizeof piece, " 'month_online_%s'=%s;%s;%s;0;", label, online, warn,
                     crit);
    append(datum, size, piece);
    limitText(&ctl.monthWarning, MONTH_LIMIT_TRAFFIC, warn, sizeof warn);
    limitText(&ctl.monthCritical, MONTH_LIMIT_TRAFFIC, crit, sizeof crit);
    (void)formatText(piece, sizeof piece, " 'month_traffic_%s'=%s;%s;%s;0;", label, traffic, warn,
                     crit);
    append(datum, size, piece);
}

// The result of one threshold (its status when over it) for the month's figures.
static int weigh(const MonthLimit *limit, int status, int64_t online, bool counted,
                 uint64_t traffic, const char *label) {
    if (limit->kind == MONTH_LIMIT_ONLINE)
        return online > 0 && (uint64_t)online > limit->value ? status : CHECK_OK;
    if (limit->kind != MONTH_LIMIT_TRAFFIC)
        return CHECK_OK;
    if (!counted) {
        (void)formatText(problem, sizeof problem,
                         "%s counts no traffic of %s (it has no interface): a size threshold "
                         "cannot be judged",
                         ctl.gateway, label);
        return CHECK_UNKNOWN;
    }
    return traffic > limit->value ? status : CHECK_OK;
}

int judgeMonth(const char *wireName, const char *label, char *state, size_t stateSize, char *datum,
               size_t datumSize) {
    if (gatewayKeepsNone) {
        appendData(datum, datumSize, label, "U", "U");
        return CHECK_UNKNOWN;
    }
    UsageRecord month;
    int count = 0, pages = 0;
    bool flawed = false;
    HistoryAsk ask = askUsage(wireName, USAGE_MONTHS, 1, &month, &count, &pages, &flawed);
    if (ask != ASKED_ALL) {
        copyText(problem, sizeof problem, historyAskProblem());
        gatewayKeepsNone = ask == ASKED_OFF || ask == ASKED_SILENT;
        appendData(datum, datumSize, label, "U", "U");
        return CHECK_UNKNOWN;
    }
    // No record yet (a gateway that only just began to keep them): nothing used.
    int64_t online = count > 0 ? month.online : 0;
    bool counted = count == 0 || (month.hasRx && month.hasTx);
    uint64_t traffic = 0;
    if (count > 0 && counted)
        traffic = month.rx > UINT64_MAX - month.tx ? UINT64_MAX : month.rx + month.tx;
    char onlineText[USAGE_UNIT_TEXT_SIZE], trafficText[USAGE_UNIT_TEXT_SIZE], piece[128];
    formatDuration(online, onlineText, sizeof onlineText);
    formatSize(traffic, trafficText, sizeof trafficText);
    (void)formatText(piece, sizeof piece, " (this month %s online, %s)", onlineText,
                     counted ? trafficText : "no traffic counted");
    append(state, stateSize, piece);
    char onlineDatum[32], trafficDatum[32] = "U";
    (void)formatText(onlineDatum, sizeof onlineDatum, "%llds", (long long)online);
    if (counted)
        (void)formatText(trafficDatum, sizeof trafficDatum, "%lluB", (unsigned long long)traffic);
    appendData(datum, datumSize, label, onlineDatum, trafficDatum);
    int warning = weigh(&ctl.monthWarning, CHECK_WARNING, online, counted, traffic, label);
    int critical = weigh(&ctl.monthCritical, CHECK_CRITICAL, online, counted, traffic, label);
    if (warning == CHECK_UNKNOWN || critical == CHECK_UNKNOWN)
        return CHECK_UNKNOWN;
    return critical != CHECK_OK ? critical : warning;
}
