// client/status_json.cpp: the JSON form of what the gateway said.
#include "client/status_json.h"

#include <string>

#include "app/text_rules.h"
#include "client/details_view.h"

// A name as JSON text: decoded by the gateway's code page, control characters kept (JSON
// escapes them).
static std::string nameText(const char *name, CtlCodepage page) {
    char text[4 * WIRE_NAME_SIZE];
    decodeName(page, name, false, text, sizeof text);
    return std::string(text);
}

static std::string hexText(const char *name) {
    std::string out;
    for (const unsigned char *p = (const unsigned char *)name; *p != '\0'; p++) {
        out += hexDigitChar(*p >> 4);
        out += hexDigitChar(*p);
    }
    return out;
}

nlohmann::ordered_json connectionJson(const ViewConnection *c, CtlCodepage page) {
    nlohmann::ordered_json entry;
    entry["name"] = nameText(c->name, page);
    entry["name_hex"] = hexText(c->name);
    entry["up"] = c->up;
    return entry;
}

nlohmann::ordered_json statusJson(const GatewayView *view, const char *gateway, const char *time,
                                  CtlCodepage page) {
    nlohmann::ordered_json object;
    if (time != NULL)
        object["time"] = time;
    object["gateway"] = nameText(gateway, page);
    object["state"] = stateWord(view->state);
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    if (view->hasList)
        for (int i = 0; i < view->count; i++)
            list.push_back(connectionJson(&view->connections[i], page));
    object["connections"] = list;
    return object;
}

void addDetailsJson(nlohmann::ordered_json &connections, const GatewayView *list,
                    const DetailsView *details) {
    for (int i = 0; i < list->count && (size_t)i < connections.size(); i++) {
        const DetailsEntry *d = findDetails(details, list->connections[i].wireName);
        if (d == NULL)
            continue;
        nlohmann::ordered_json &entry = connections[(size_t)i];
        char since[32];
        formatDetailsTime(d->since, since, sizeof since);
        entry["since"] = since;
        entry["cause"] = d->cause;
        if (d->hasAddress)
            entry["address"] = d->address;
        if (d->hasRx)
            entry["rx_bytes"] = d->rx;
        if (d->hasTx)
            entry["tx_bytes"] = d->tx;
    }
}
