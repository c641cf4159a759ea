// client/history_json.cpp: the JSON form of usage records and state changes.
#include "client/history_json.h"

#include <string>

#include "app/text_rules.h"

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
    char name[4 * WIRE_NAME_SIZE];
    decodeName(page, typed, false, name, sizeof name);
    std::string hex;
    for (const unsigned char *p = (const unsigned char *)typed; *p != '\0'; p++) {
        hex += hexDigitChar(*p >> 4);
        hex += hexDigitChar(*p);
    }
    nlohmann::ordered_json entry;
    entry["time"] = e->time;
    entry["name"] = std::string(name);
    entry["name_hex"] = hex;
    entry["from"] = e->from;
    entry["to"] = e->to;
    if (e->hasRequester)
        entry["requester"] = e->requester;
    entry["cause"] = e->cause;
    return entry;
}
