// client/history_json.cpp: the JSON form of usage records and state changes.
#include "client/history_json.h"

#include <string>

#include "app/text_rules.h"

// A name (spaces as spaces) as JSON text, decoded by the code page, controls kept (JSON escapes
// them), and the hex digits of its bytes.
static std::string nameText(const char *typed, CtlCodepage page) {
    char name[4 * WIRE_NAME_SIZE];
    decodeName(page, typed, false, name, sizeof name);
    return std::string(name);
}

static std::string hexText(const char *typed) {
    std::string hex;
    for (const unsigned char *p = (const unsigned char *)typed; *p != '\0'; p++) {
        hex += hexDigitChar(*p >> 4);
        hex += hexDigitChar(*p);
    }
    return hex;
}

nlohmann::ordered_json usageRecordJson(const UsageRecord *r) {
    nlohmann::ordered_json entry;
    entry["start"] = r->start;
    entry["online_seconds"] = r->online;
    if (r->hasRx)
        entry["rx_bytes"] = r->rx;
    if (r->hasTx)
        entry["tx_bytes"] = r->tx;
    return entry;
}

nlohmann::ordered_json historyEventJson(const HistoryEvent *e, CtlCodepage page) {
    char typed[WIRE_NAME_SIZE];
    copyText(typed, sizeof typed, e->wireName);
    nbspToSpaces(typed);
    nlohmann::ordered_json entry;
    entry["time"] = e->time;
    entry["name"] = nameText(typed, page);
    entry["name_hex"] = hexText(typed);
    entry["from"] = e->from;
    entry["to"] = e->to;
    if (e->hasRequester)
        entry["requester"] = e->requester;
    entry["cause"] = e->cause;
    return entry;
}

const char *usagePeriodWord(UsagePeriod period) {
    return period == USAGE_HOURS ? "hours" : period == USAGE_MONTHS ? "months" : "days";
}

nlohmann::ordered_json usageJson(const char *gateway, const char *typedName, UsagePeriod period,
                                 const UsageRecord *records, int count, CtlCodepage page) {
    nlohmann::ordered_json object;
    object["gateway"] = nameText(gateway, page);
    object["name"] = nameText(typedName, page);
    object["name_hex"] = hexText(typedName);
    object["period"] = usagePeriodWord(period);
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (int k = 0; k < count; k++)
        list.push_back(usageRecordJson(&records[k]));
    object["records"] = list;
    return object;
}
