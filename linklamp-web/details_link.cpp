// linklamp-web/details_link.cpp: the details pages of linklampd, asked beside the status polls,
// and the rates the page shows, from two readings of the counters.
#include "linklamp-web/details_link.h"

#include <string.h>

#include <chrono>

#include "client/details_view.h"
#include "client/status_json.h"
#include "linklamp-web/history_link.h"
#include "linklamp-web/web.h"
#include "net/exchange.h"

namespace {

// A connection's last two readings, for its rates.
struct Reading {
    std::string wire;
    int64_t since;
    uint64_t rx, tx;
    double at; // seconds, steady clock
    double rxRate, txRate;
};

// Only the gateway link's thread touches these.
DetailsView details;
bool haveDetails = false;
int nextPage = 1;
int skipPolls = 0; // polls left before asking a silent gateway again
std::chrono::steady_clock::time_point lastAsk;
bool askedOnce = false;
std::vector<Reading> readings;

double steadySeconds(void) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Updates the rates of each connection of the page just read.
void takeReadings(void) {
    double now = steadySeconds();
    for (int i = 0; i < details.count; i++) {
        const DetailsEntry *e = &details.entries[i];
        Reading *r = NULL;
        for (Reading &k : readings)
            if (k.wire == e->wireName)
                r = &k;
        if (r == NULL) {
            readings.push_back(Reading{e->wireName, e->since, e->rx, e->tx, now, 0.0, 0.0});
            continue;
        }
        double span = now - r->at;
        if (span < 0.2)
            continue; // a reading too close to the last gives no rate worth showing
        bool same = r->since == e->since && e->up && e->rx >= r->rx && e->tx >= r->tx;
        r->rxRate = same ? (double)(e->rx - r->rx) / span : 0.0;
        r->txRate = same ? (double)(e->tx - r->tx) / span : 0.0;
        r->since = e->since;
        r->rx = e->rx;
        r->tx = e->tx;
        r->at = now;
    }
}

// One exchange for page; true when it was answered with that page.
bool askPage(int page) {
    char request[DETAILS_REQUEST_SIZE];
    formatDetailsRequest(page, request, sizeof request);
    char reply[REPLY_BUFFER_SIZE];
    Socket s;
    ExchangeOutcome outcome = exchangeStatus(web.config.gateway.c_str(), request, reply, &s);
    closeSocket(s);
    if (outcome != EXCHANGE_REPLY)
        return false;
    if (page == 1 && details.pages <= 1)
        clearDetails(&details); // the whole set again: names gone from the gateway drop out
    else if (page == 1)
        details.pages = 0; // taken again from this page; the other pages' entries stay
    return readDetailsAnswer(reply, (int)strlen(reply), page, &details) == DETAILS_READ;
}

} // namespace

void detailsAfterPoll(const GatewayView *list, bool changed) {
    if (!list->hasList || list->count == 0)
        return;
    if (skipPolls > 0) {
        skipPolls--;
        return;
    }
    auto now = std::chrono::steady_clock::now();
    bool anyUp = false;
    for (int i = 0; i < list->count; i++)
        anyUp = anyUp || list->connections[i].up;
    // While every connection is down nothing grows: the details change only with the status.
    auto every = std::chrono::milliseconds(anyUp ? WEB_DETAILS_MS - 100 : WEB_DETAILS_IDLE_MS);
    if (askedOnce && !changed && now - lastAsk < every)
        return;
    askedOnce = true;
    lastAsk = now;
    int page = nextPage;
    if (!askPage(page)) {
        nextPage = 1;
        if (page == 1) { // an older gateway, or one that is silent now: no details
            haveDetails = false;
            skipPolls = WEB_DETAILS_RETRY_POLLS;
        }
        return;
    }
    haveDetails = true;
    takeReadings();
    countDetailsChanges(&details); // for /metrics (history_link.cpp)
    nextPage = page < details.pages ? page + 1 : 1;
}

void addWebDetails(nlohmann::ordered_json &connections, const GatewayView *list,
                   std::vector<WebConnectionDetails> *series) {
    series->clear();
    if (!haveDetails)
        return;
    addDetailsJson(connections, list, &details);
    for (int i = 0; i < list->count && (size_t)i < connections.size(); i++) {
        const DetailsEntry *e = findDetails(&details, list->connections[i].wireName);
        if (e == NULL)
            continue;
        nlohmann::ordered_json &entry = connections[(size_t)i];
        for (const Reading &r : readings)
            if (r.wire == e->wireName && e->hasRx && e->hasTx) {
                entry["rx_rate"] = (uint64_t)(r.rxRate + 0.5);
                entry["tx_rate"] = (uint64_t)(r.txRate + 0.5);
            }
        series->push_back(WebConnectionDetails{entry["name"].get<std::string>(), e->since, e->hasRx,
                                               e->hasTx, e->rx, e->tx});
    }
}
