// linklamp-web/history_link.cpp: linklampd's usage and history pages, asked at most one a second
// beside the status polls into one copy for every browser, and what /metrics counts of them:
// each connection's online time and the changes the details showed.
#include "linklamp-web/history_link.h"

#include <string.h>
#include <time.h>

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/text_format.h"
#include "client/history_json.h"
#include "client/history_view.h"
#include "linklamp-web/metrics.h"
#include "linklamp-web/web.h"
#include "net/exchange.h"

namespace {

// What the copy says of the gateway's history.
enum HistoryMode { MODE_WAITING, MODE_ON, MODE_OFF, MODE_UNSUPPORTED };

enum AskKind { ASK_EVENTS, ASK_HOURS, ASK_DAYS, ASK_MONTHS };

// One datagram of a refresh: a usage page of a connection, or a page of changes from a cursor.
struct Ask {
    AskKind kind;
    int64_t page; // the usage page, or the changes' cursor (0: the newest)
    std::string wire;
};

// One connection's records as kept for the page, and its online total.
struct KeptConnection {
    std::string wire; // as it travels (spaces as 0xA0)
    std::string name; // spaces as spaces
    bool listed;      // in the list of the last refresh
    bool read;        // its records were asked for once
    bool upSeen;      // up at a poll since they were last asked for: they may have grown
    std::vector<UsageRecord> hours, days;       // newest first
    std::vector<UsageRecord> newHours, newDays; // the pages of the refresh under way
    // The online total: each month record's seconds by its start (the oldest past
    // WEB_HISTORY_MONTHS_KEPT folded into olderMonths), published once every page was read.
    std::map<std::string, int64_t> months;
    int64_t olderMonths;
    bool monthsWhole;
    int64_t onlineShown; // the most published: the counter never goes down
};

// A connection's last details reading and the changes counted by its cause's word.
struct SeenConnection {
    std::string wire;
    int64_t since;
    bool up;
    std::string cause;
    std::map<std::string, uint64_t> changes;
};

// The cause words of the details, each given a series from the start (0 until one is seen).
const char *const CAUSE_WORDS[] = {"start",  "dial", "hangup",       "own",
                                   "reload", "idle", "session-limit"};

// Only the gateway link's thread touches these.
HistoryMode mode = MODE_WAITING;
std::vector<KeptConnection> kept;
std::vector<HistoryEvent> events, newEvents;
std::deque<Ask> asks;
bool refreshDue = true;
bool answeredInRefresh = false;
int skipPolls = 0;
int silentRefreshes = 0;
bool askedOnce = false;
std::chrono::steady_clock::time_point lastAsk, lastRefresh;
std::vector<SeenConnection> seen;
int refreshEveryMs = WEB_HISTORY_EVERY_MS;

// What the HTTP part reads.
std::mutex published;
std::string publishedText;    // /api/history; empty: the waiting text
std::string publishedContent; // the same without its version and time, to see a change
uint64_t publishedVersion = 0;
std::string publishedOnline, publishedChanges; // the /metrics series

const char *modeWord(HistoryMode m) {
    static const char *const WORDS[] = {"waiting", "on", "off", "unsupported"};
    return WORDS[m];
}

// The page's one line when there are no charts.
const char *modeNote(HistoryMode m) {
    switch (m) {
    case MODE_WAITING:
        return "Waiting for the gateway's records.";
    case MODE_OFF:
        return "No charts: the gateway keeps no history (linklampd has no state directory).";
    case MODE_UNSUPPORTED:
        return "No charts: the gateway gives no history (a linklampd from before it kept one).";
    default:
        return "";
    }
}

// Reads count decimal digits at text into *out.
bool digits(const char *text, int count, int *out) {
    int value = 0;
    for (int i = 0; i < count; i++) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    *out = value;
    return true;
}

// Days since 1970-01-01 of a date of the Gregorian calendar.
int64_t civilDays(int year, int month, int day) {
    int64_t y = month <= 2 ? year - 1 : year;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Reads "YYYY-MM-DD" at the start of text into its days since 1970-01-01.
bool readDate(const char *text, int64_t *days) {
    int year, month, day;
    if (strlen(text) < 10 || text[4] != '-' || text[7] != '-' || !digits(text, 4, &year) ||
        !digits(text + 5, 2, &month) || !digits(text + 8, 2, &day) || month < 1 || month > 12 ||
        day < 1 || day > 31)
        return false;
    *days = civilDays(year, month, day);
    return true;
}

// Reads a local time with its offset, "2027-01-04T10:00+0100" or "2027-01-04T10:00:05+0100",
// into Unix seconds.
bool readLocalTime(const char *text, int64_t *unix) {
    int64_t days;
    int hour, minute, second = 0, offsetHours, offsetMinutes;
    if (!readDate(text, &days) || text[10] != 'T' || !digits(text + 11, 2, &hour) ||
        text[13] != ':' || !digits(text + 14, 2, &minute))
        return false;
    const char *offset = text + 16;
    if (*offset == ':') {
        if (!digits(offset + 1, 2, &second))
            return false;
        offset += 3;
    }
    if ((offset[0] != '+' && offset[0] != '-') || strlen(offset) != 5 ||
        !digits(offset + 1, 2, &offsetHours) || !digits(offset + 3, 2, &offsetMinutes))
        return false;
    int64_t shift = (offsetHours * 60 + offsetMinutes) * 60;
    *unix = days * 86400 + hour * 3600 + minute * 60 + second - (offset[0] == '+' ? shift : -shift);
    return true;
}

// Today's date on this machine's clock and zone, as days since 1970-01-01.
int64_t today(time_t now) {
    struct tm local;
    if (localtime_r(&now, &local) == NULL)
        return (int64_t)now / 86400;
    return civilDays(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

// The records of the last slots periods, oldest first, each with "ago": the whole periods
// between it and the current one (0: the current hour, or today). Records of the future (a
// clock that was ahead) or older are left out.
nlohmann::ordered_json recordsJson(const std::vector<UsageRecord> &records, bool hours, int slots,
                                   time_t now) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    int64_t day = today(now);
    for (size_t i = records.size(); i-- > 0;) {
        const UsageRecord *r = &records[i];
        int64_t ago, at;
        if (hours && readLocalTime(r->start, &at))
            ago = (int64_t)now >= at ? ((int64_t)now - at) / 3600 : -1;
        else if (!hours && readDate(r->start, &at))
            ago = day - at;
        else
            continue;
        if (ago < 0 || ago >= slots)
            continue;
        nlohmann::ordered_json entry = usageRecordJson(r);
        entry["ago"] = ago;
        list.push_back(entry);
    }
    return list;
}

void utcText(time_t now, char *out, size_t size) {
    struct tm utc;
    if (gmtime_r(&now, &utc) == NULL || strftime(out, size, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0)
        formatText(out, size, "%ld", (long)now);
}

// Publishes the copy as /api/history's text; a change raises its version.
void publishCopy(void) {
    time_t now = time(NULL);
    nlohmann::ordered_json object;
    object["history"] = modeWord(mode);
    if (mode != MODE_ON)
        object["note"] = modeNote(mode);
    nlohmann::ordered_json connections = nlohmann::ordered_json::array();
    nlohmann::ordered_json changes = nlohmann::ordered_json::array();
    if (mode == MODE_ON) {
        for (const KeptConnection &k : kept) {
            if (!k.listed)
                continue;
            nlohmann::ordered_json entry;
            entry["name"] = webShownName(k.name);
            entry["name_hex"] = webNameHex(k.name);
            entry["hours"] = recordsJson(k.hours, true, WEB_HISTORY_HOURS, now);
            entry["days"] = recordsJson(k.days, false, WEB_HISTORY_DAYS, now);
            connections.push_back(entry);
        }
        for (const HistoryEvent &e : events) {
            nlohmann::ordered_json entry = historyEventJson(&e, web.config.codepage);
            int64_t at;
            if (readLocalTime(e.time, &at))
                entry["unix"] = at;
            changes.push_back(entry);
        }
    }
    object["connections"] = connections;
    object["events"] = changes;
    std::string content = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    char utc[32];
    utcText(now, utc, sizeof utc);
    std::lock_guard<std::mutex> hold(published);
    if (content != publishedContent) {
        publishedContent = content;
        publishedVersion++;
    }
    object["version"] = publishedVersion;
    object["time"] = utc;
    publishedText = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Publishes the online totals of the connections whose months were all read.
void publishOnline(void) {
    std::string series;
    for (KeptConnection &k : kept) {
        if (!k.listed || !k.monthsWhole || mode != MODE_ON)
            continue;
        int64_t total = k.olderMonths;
        for (const auto &m : k.months)
            total += m.second;
        if (total > k.onlineShown)
            k.onlineShown = total;
        char value[24];
        formatText(value, sizeof value, "%lld", (long long)k.onlineShown);
        series += "linklamp_connection_online_seconds_total{name=\"" +
                  metricLabel(webShownName(k.name)) + "\"} " + value + "\n";
    }
    std::lock_guard<std::mutex> hold(published);
    publishedOnline = series;
}

// The connection of the list kept for name wire (added when new; NULL past
// WEB_HISTORY_NAMES_KEPT).
KeptConnection *keptFor(const ViewConnection *c) {
    for (KeptConnection &k : kept)
        if (k.wire == c->wireName)
            return &k;
    if (kept.size() >= WEB_HISTORY_NAMES_KEPT) {
        // Room from a connection no longer listed, else none.
        for (size_t i = 0; i < kept.size(); i++)
            if (!kept[i].listed) {
                kept.erase(kept.begin() + (long)i);
                break;
            }
        if (kept.size() >= WEB_HISTORY_NAMES_KEPT)
            return NULL;
    }
    KeptConnection k;
    k.wire = c->wireName;
    k.name = c->name;
    k.listed = false;
    k.read = false;
    k.upSeen = false;
    k.olderMonths = 0;
    k.monthsWhole = false;
    k.onlineShown = 0;
    kept.push_back(k);
    return &kept.back();
}

KeptConnection *keptByWire(const std::string &wire) {
    for (KeptConnection &k : kept)
        if (k.wire == wire)
            return &k;
    return NULL;
}

// Starts a refresh for the connections of list: the newest changes, then the records of each
// one that was up since they were last read (those of a connection down all along stay as
// they were).
void startRefresh(const GatewayView *list) {
    for (KeptConnection &k : kept)
        k.listed = false;
    asks.clear();
    asks.push_back(Ask{ASK_EVENTS, 0, ""});
    newEvents.clear();
    for (int i = 0; i < list->count; i++) {
        KeptConnection *k = keptFor(&list->connections[i]);
        if (k == NULL || k->listed)
            continue;
        k->listed = true;
        if (k->read && !k->upSeen && k->monthsWhole)
            continue;
        k->read = true;
        k->upSeen = list->connections[i].up;
        k->newHours.clear();
        k->newDays.clear();
        asks.push_back(Ask{ASK_HOURS, 0, k->wire});
        asks.push_back(Ask{ASK_DAYS, 0, k->wire});
        asks.push_back(Ask{ASK_MONTHS, 0, k->wire});
    }
    answeredInRefresh = false;
    refreshDue = false;
    lastRefresh = std::chrono::steady_clock::now();
}

// Drops the copy (the gateway keeps nothing, or gives nothing).
void dropCopy(HistoryMode to) {
    mode = to;
    asks.clear();
    events.clear();
    for (KeptConnection &k : kept) {
        k.hours.clear();
        k.days.clear();
        k.months.clear();
        k.olderMonths = 0;
        k.monthsWhole = false;
        k.read = false;
    }
}

// Adds a page's records to staged, leaving out those it has already (a page that moved on).
void addRecords(std::vector<UsageRecord> *staged, const UsageView *view) {
    for (int i = 0; i < view->count; i++) {
        bool known = false;
        for (const UsageRecord &r : *staged)
            known = known || strcmp(r.start, view->records[i].start) == 0;
        if (!known)
            staged->push_back(view->records[i]);
    }
}

// Takes a page of month records into the online total. Page 0 holds the newest: a start it
// does not have within its span, or newer than its newest, is gone from the gateway (folded
// into the current month after a clock that was ahead, or a database started again).
void takeMonths(KeptConnection *k, const UsageView *view, int page) {
    if (page == 0 && view->count > 0 && !view->flawed) {
        const char *oldest = view->records[view->count - 1].start;
        for (auto m = k->months.begin(); m != k->months.end();) {
            bool inPage = false;
            for (int i = 0; i < view->count; i++)
                inPage = inPage || m->first == view->records[i].start;
            bool spanned = m->first.compare(oldest) >= 0;
            m = !inPage && spanned ? k->months.erase(m) : std::next(m);
        }
    }
    for (int i = 0; i < view->count; i++)
        k->months[view->records[i].start] = view->records[i].online;
    while (k->months.size() > WEB_HISTORY_MONTHS_KEPT) {
        k->olderMonths += k->months.begin()->second;
        k->months.erase(k->months.begin());
    }
}

// The gateway answered with nothing of the word (silence, or another reply): an older
// gateway, or one silent for now.
void takeSilence(void) {
    asks.clear();
    if (mode != MODE_ON) {
        dropCopy(MODE_UNSUPPORTED);
        skipPolls = WEB_HISTORY_RETRY_POLLS;
        return;
    }
    // Its copy stays through a datagram lost now and then; the refresh waits for the next.
    if (!answeredInRefresh && ++silentRefreshes >= WEB_HISTORY_SILENT_REFRESHES) {
        dropCopy(MODE_UNSUPPORTED);
        skipPolls = WEB_HISTORY_RETRY_POLLS;
    }
}

bool sameEvent(const HistoryEvent *a, const HistoryEvent *b) {
    return strcmp(a->time, b->time) == 0 && strcmp(a->wireName, b->wireName) == 0 &&
           strcmp(a->from, b->from) == 0 && strcmp(a->to, b->to) == 0 &&
           a->hasRequester == b->hasRequester && strcmp(a->requester, b->requester) == 0 &&
           strcmp(a->cause, b->cause) == 0;
}

// True when the newest page of changes begins as the kept ones do, all of them kept (the
// list is whole: WEB_HISTORY_EVENTS of them, or the page is all the gateway has).
bool sameEvents(const HistoryView *page) {
    if (page->count == 0 || events.size() < (size_t)page->count ||
        (page->next != 0 && events.size() < WEB_HISTORY_EVENTS))
        return false;
    for (int i = 0; i < page->count; i++)
        if (!sameEvent(&page->events[i], &events[(size_t)i]))
            return false;
    return true;
}

// Takes an answer that is no page: "off" drops the copy, another reply or none is silence;
// true when read was one of those.
bool tookNoAnswer(HistoryRead read) {
    if (read == HISTORY_READ_OFF)
        dropCopy(MODE_OFF);
    else if (read == HISTORY_READ_NOT_THEM)
        takeSilence();
    else
        return false;
    return true;
}

// Reads the answer to a page of changes.
void takeEvents(const Ask &a, const char *reply) {
    static HistoryView view;
    HistoryRead read = readHistoryAnswer(reply, (int)strlen(reply), a.page, NULL, &view);
    if (tookNoAnswer(read))
        return;
    if (read == HISTORY_READ && a.page == 0 && sameEvents(&view)) {
        mode = MODE_ON;
        return; // nothing new: the pages after it are as they were
    }
    if (read == HISTORY_READ) {
        mode = MODE_ON;
        for (int i = 0; i < view.count && newEvents.size() < WEB_HISTORY_EVENTS; i++)
            newEvents.push_back(view.events[i]);
        if (view.next != 0 && view.count > 0 && newEvents.size() < WEB_HISTORY_EVENTS) {
            asks.push_front(Ask{ASK_EVENTS, view.next, ""});
            return;
        }
    }
    if (read != HISTORY_READ && newEvents.empty())
        return;         // not even the newest page: the list stays as it was
    events = newEvents; // the last page, or one that could not be read: the pages so far
}

// Reads the answer to a usage page of a connection.
void takeUsage(const Ask &a, const char *reply) {
    static UsageView view;
    UsagePeriod period = a.kind == ASK_HOURS  ? USAGE_HOURS
                         : a.kind == ASK_DAYS ? USAGE_DAYS
                                              : USAGE_MONTHS;
    HistoryRead read = readUsageAnswer(reply, (int)strlen(reply), period, (int)a.page, &view);
    if (tookNoAnswer(read))
        return;
    KeptConnection *k = keptByWire(a.wire);
    if (k == NULL || read != HISTORY_READ)
        return; // a name the gateway cannot read, or a page it no longer has: as it was
    mode = MODE_ON;
    int next = (int)a.page + 1;
    if (a.kind == ASK_MONTHS) {
        takeMonths(k, &view, (int)a.page);
        if (!k->monthsWhole && next < view.pages)
            asks.push_front(Ask{ASK_MONTHS, next, a.wire});
        else
            k->monthsWhole = true;
        return;
    }
    std::vector<UsageRecord> *staged = a.kind == ASK_HOURS ? &k->newHours : &k->newDays;
    if (a.page == 0)
        staged->clear();
    addRecords(staged, &view);
    if (next < view.pages && next < WEB_HISTORY_RECORD_PAGES) {
        asks.push_front(Ask{a.kind, next, a.wire});
        return;
    }
    (a.kind == ASK_HOURS ? k->hours : k->days) = *staged;
}

// Sends the first ask of the refresh and reads its answer into the copy.
void askOne(void) {
    Ask a = asks.front();
    asks.pop_front();
    char request[HISTORY_REQUEST_SIZE > USAGE_REQUEST_SIZE ? HISTORY_REQUEST_SIZE
                                                           : USAGE_REQUEST_SIZE];
    int length;
    if (a.kind == ASK_EVENTS)
        length = formatHistoryRequest(a.page, NULL, request, sizeof request);
    else
        length = formatUsageRequest(a.kind == ASK_HOURS  ? USAGE_HOURS
                                    : a.kind == ASK_DAYS ? USAGE_DAYS
                                                         : USAGE_MONTHS,
                                    (int)a.page, a.wire.c_str(), request, sizeof request);
    if (length < 0)
        return; // a name that cannot travel in the request: no records
    char reply[REPLY_BUFFER_SIZE];
    Socket s;
    ExchangeOutcome outcome = exchangeStatus(web.config.gateway.c_str(), request, reply, &s);
    closeSocket(s);
    if (outcome != EXCHANGE_REPLY) {
        takeSilence();
        return;
    }
    HistoryMode before = mode;
    if (a.kind == ASK_EVENTS)
        takeEvents(a, reply);
    else
        takeUsage(a, reply);
    if (mode == MODE_ON) {
        answeredInRefresh = true;
        silentRefreshes = 0;
        if (before != MODE_ON)
            refreshDue = true; // asked for its changes only: the whole copy next
    }
}

// The word of a details cause: "dial" of "dial:192.0.2.10:40000"; "other" for a word that is
// no label value of ours.
std::string causeWord(const char *cause) {
    const char *colon = strchr(cause, ':');
    std::string word(cause, colon != NULL ? (size_t)(colon - cause) : strlen(cause));
    if (word.empty() || word.size() > 24)
        return "other";
    for (char ch : word)
        if (!((ch >= 'a' && ch <= 'z') || ch == '-'))
            return "other";
    return word;
}

// Publishes the changes counted, every known cause of each connection (0 until seen).
void publishChanges(void) {
    std::string series;
    for (const SeenConnection &s : seen) {
        char name[WIRE_NAME_SIZE];
        formatText(name, sizeof name, "%s", s.wire.c_str());
        nbspToSpaces(name);
        std::string label = metricLabel(webShownName(name));
        std::map<std::string, uint64_t> counts = s.changes;
        for (const char *w : CAUSE_WORDS)
            counts.emplace(w, 0);
        for (const char *w : CAUSE_WORDS) {
            char value[24];
            formatText(value, sizeof value, "%llu", (unsigned long long)counts[w]);
            series += "linklamp_connection_changes_total{name=\"" + label + "\",cause=\"" + w +
                      "\"} " + value + "\n";
            counts.erase(w);
        }
        for (const auto &c : counts) {
            char value[24];
            formatText(value, sizeof value, "%llu", (unsigned long long)c.second);
            series += "linklamp_connection_changes_total{name=\"" + label + "\",cause=\"" +
                      c.first + "\"} " + value + "\n";
        }
    }
    std::lock_guard<std::mutex> hold(published);
    publishedChanges = series;
}

} // namespace

void historyRefreshEvery(int ms) {
    refreshEveryMs = ms;
}

void historyAfterPoll(const GatewayView *list, bool changed, bool hold) {
    if (changed)
        refreshDue = true;
    for (int i = 0; list->hasList && i < list->count; i++)
        if (list->connections[i].up) {
            KeptConnection *k = keptFor(&list->connections[i]);
            if (k != NULL)
                k->upSeen = true;
        }
    if (hold || !list->hasList)
        return;
    if (skipPolls > 0) {
        skipPolls--;
        return;
    }
    auto now = std::chrono::steady_clock::now();
    if (askedOnce && now - lastAsk < std::chrono::milliseconds(WEB_HISTORY_ASK_MS - 100))
        return;
    if (asks.empty()) {
        bool due = refreshDue || !askedOnce ||
                   now - lastRefresh >= std::chrono::milliseconds(refreshEveryMs);
        if (!due)
            return;
        startRefresh(list);
        // Off, or an older gateway: only the first ask, to see whether that changed.
        if (mode == MODE_OFF || mode == MODE_UNSUPPORTED)
            asks.resize(1);
    } else if (changed) {
        // A change while a refresh runs: its newest changes first, the rest goes on.
        for (auto a = asks.begin(); a != asks.end();)
            a = a->kind == ASK_EVENTS ? asks.erase(a) : std::next(a);
        asks.push_front(Ask{ASK_EVENTS, 0, ""});
        newEvents.clear();
    }
    askedOnce = true;
    lastAsk = now;
    askOne();
    publishCopy();
    publishOnline();
}

void countDetailsChanges(const DetailsView *details) {
    bool counted = false;
    for (int i = 0; i < details->count; i++) {
        const DetailsEntry *e = &details->entries[i];
        SeenConnection *s = NULL;
        for (SeenConnection &k : seen)
            if (k.wire == e->wireName)
                s = &k;
        if (s == NULL) {
            if (seen.size() >= WEB_HISTORY_NAMES_KEPT)
                continue;
            // The first reading: how things stand, no change seen.
            seen.push_back(SeenConnection{e->wireName, e->since, e->up, e->cause, {}});
            counted = true;
            continue;
        }
        if (s->since == e->since && s->up == e->up && s->cause == e->cause)
            continue;
        s->since = e->since;
        s->up = e->up;
        s->cause = e->cause;
        s->changes[causeWord(e->cause)]++;
        counted = true;
    }
    if (counted)
        publishChanges();
}

std::string webHistoryText(void) {
    std::lock_guard<std::mutex> hold(published);
    if (!publishedText.empty())
        return publishedText;
    nlohmann::ordered_json object;
    object["history"] = modeWord(MODE_WAITING);
    object["note"] = modeNote(MODE_WAITING);
    object["connections"] = nlohmann::ordered_json::array();
    object["events"] = nlohmann::ordered_json::array();
    object["version"] = publishedVersion;
    return object.dump();
}

uint64_t webHistoryVersion(void) {
    std::lock_guard<std::mutex> hold(published);
    return publishedVersion;
}

std::string historyMetrics(void) {
    std::lock_guard<std::mutex> hold(published);
    return "# HELP linklamp_connection_online_seconds_total Seconds each connection was online, "
           "by the month records the gateway keeps.\n"
           "# TYPE linklamp_connection_online_seconds_total counter\n" +
           publishedOnline +
           "# HELP linklamp_connection_changes_total Changes of each connection's state seen in "
           "the gateway's details since linklamp-web started, by cause.\n"
           "# TYPE linklamp_connection_changes_total counter\n" +
           publishedChanges;
}
