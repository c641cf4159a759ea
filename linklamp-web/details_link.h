// linklamp-web/details_link.h: the gateway link's asks for linklampd's details pages (since
// when, why, address, traffic) beside its status polls, and what it publishes of them: the
// status JSON's fields with each connection's current rates, and the series of /metrics.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/gateway_view.h"

// One connection's details as /metrics gives them.
struct WebConnectionDetails {
    std::string name; // as the status shows it
    int64_t since;    // its last change, Unix time
    bool hasRx, hasTx;
    uint64_t rx, tx;
};

enum {
    WEB_DETAILS_MS = 1000,       // the shortest time between two asks for details
    WEB_DETAILS_IDLE_MS = 30000, // between two while every connection is down (no change)
    WEB_DETAILS_RETRY_POLLS = 30 // polls after a silence (an older gateway) before asking again
};

// After a status poll whose reply is list (answered with a list, or not): asks for a page of
// the details when the status changed since the last poll (changed), or when WEB_DETAILS_MS
// have passed since the last ask (WEB_DETAILS_IDLE_MS while no connection is up); each ask one
// page, the pages in turn. A gateway silent to the request is asked again only after
// WEB_DETAILS_RETRY_POLLS polls, its details dropped.
void detailsAfterPoll(const GatewayView *list, bool changed);

// Adds to connections (the JSON of list's connections) their details and current rates
// (rx_rate, tx_rate: bytes a second over the last two readings), and fills *series for
// /metrics.
void addWebDetails(nlohmann::ordered_json &connections, const GatewayView *list,
                   std::vector<WebConnectionDetails> *series);
