// linklamp-web/gateway_link.cpp: the one client of linklampd for all browsers: a poll a second
// (every 500 ms while busy), read by the tray's rules into the lamp, the status line and the
// list, and the control requests of the browsers, one exchange each.
#include "linklamp-web/web.h"

#include <string.h>
#include <time.h>

#include <chrono>

#include <microhttpd.h>
#include <nlohmann/json.hpp>

#include "app/text_format.h"
#include "client/hosts_view.h"
#include "client/status_json.h"
#include "linklamp-web/history_link.h"
#include "net/exchange.h"
#include "net/poll_outcome.h"

WebState web;

namespace {

// What the link keeps between polls; only its thread touches it.
struct LinkState {
    GatewayView reply;  // the last exchange
    GatewayView listed; // the last reply with a list (down or up)
    bool haveList;
    int32_t busyCount;
    bool dialing;
    std::string lamp;               // "neutral", "off", "on", "busy", "dial"
    std::string line;               // the status line, in the tray's words
    std::string pending;            // the last control request, as "dial ISP"
    std::vector<std::string> hosts; // names as a user types them (bytes, spaces as spaces)
    std::vector<std::string> hostWires;
    std::string lastContent;  // the status without its time, to see a change
    std::string lastDetailed; // the same with the details, to see news for the streams
    std::string changed;      // when it last changed (UTC)
    int pollsSinceHosts;
    bool hostsAsked;
    std::vector<std::string> metricNames; // the connections of the last list, for /metrics
    ViewState lastState;                  // the last poll's state and text, to see a change
    char lastText[REPLY_BUFFER_SIZE];
};

LinkState gatewayLink;
// What the page calls the gateway (webGatewayName), found once at the start.
std::string gatewayName;

void utcNow(char *out, size_t size) {
    time_t now = time(NULL);
    struct tm utc;
    if (gmtime_r(&now, &utc) == NULL || strftime(out, size, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0)
        formatText(out, size, "%ld", (long)now);
}

// One exchange of request with linklampd (the tray's: a second wait after a receive error),
// read into *view; no answer is VIEW_NO_ANSWER.
void ask(const char *request, GatewayView *view) {
    char reply[REPLY_BUFFER_SIZE];
    Socket s;
    ExchangeOutcome outcome = exchangeStatus(web.config.gateway.c_str(), request, reply, &s);
    closeSocket(s);
    view->hasList = false;
    view->count = 0;
    view->text[0] = '\0';
    if (outcome != EXCHANGE_REPLY) {
        view->state = VIEW_NO_ANSWER;
        return;
    }
    readGatewayReply(reply, (int)strlen(reply), web.config.gateway.c_str(), view);
}

// The page's word of a lamp.
const char *lampWord(OutcomeLamp lamp) {
    static const char *const WORDS[] = {"", "neutral", "off", "on", "busy", "dial"};
    return WORDS[lamp];
}

// Reads one reply by the tray's outcome table (pollOutcome) into lamp, line, list and busy
// count. A reply with an unknown status byte changes nothing.
void takeOutcome(const GatewayView *view) {
    PollOutcome outcome =
        pollOutcome(viewHeard(view->state), &gatewayLink.busyCount, gatewayLink.dialing);
    if (outcome.line == LINE_KEPT)
        return;
    char text[64 + 4 * WIRE_NAME_SIZE]; // "Sent command: hangup " and a name in UTF-8
    formatOutcomeLine(&outcome, gatewayLink.pending.c_str(), web.config.gateway.c_str(), text,
                      sizeof text);
    gatewayLink.line = text;
    if (outcome.lamp != LAMP_KEPT)
        gatewayLink.lamp = lampWord(outcome.lamp);
    if (outcome.endsDial)
        gatewayLink.dialing = false;
    if (outcome.list == LIST_TAKEN) {
        memcpy(&gatewayLink.listed, view, sizeof gatewayLink.listed);
        gatewayLink.haveList = true;
    } else if (outcome.list == LIST_DROPPED) {
        gatewayLink.haveList = false;
    }
}

// Publishes the status to the HTTP part; a change raises the version and wakes the streams.
void publish(const GatewayView *view) {
    // Names are decoded by the configured code page, as linklampctl's --codepage does; each
    // also carries its exact bytes (name_hex), which the page sends back.
    CtlCodepage page = web.config.codepage;
    nlohmann::ordered_json object = statusJson(view, web.config.gateway.c_str(), NULL, page);
    const GatewayView *list = view;
    if (view->state == VIEW_BUSY && gatewayLink.haveList) {
        list = &gatewayLink.listed;
        // The list stays as it was while busy, as the tray's does.
        nlohmann::ordered_json listed =
            statusJson(&gatewayLink.listed, web.config.gateway.c_str(), NULL, page);
        object["connections"] = listed["connections"];
    }
    object["lamp"] = gatewayLink.lamp;
    object["line"] = gatewayLink.line;
    object["gateway_name"] = gatewayName;
    nlohmann::ordered_json hosts = nlohmann::ordered_json::array();
    nlohmann::ordered_json hostsHex = nlohmann::ordered_json::array();
    for (const std::string &h : gatewayLink.hosts) {
        hosts.push_back(webShownName(h));
        hostsHex.push_back(webNameHex(h));
    }
    object["hosts"] = hosts;
    object["hosts_hex"] = hostsHex;
    std::string content = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    char now[32];
    utcNow(now, sizeof now);
    bool changedNow = content != gatewayLink.lastContent;
    if (changedNow) {
        gatewayLink.lastContent = content;
        gatewayLink.changed = now;
    }
    // The details (counters that grow) are news for the streams but no change of the status.
    std::vector<WebConnectionDetails> series;
    addWebDetails(object["connections"], list, &series);
    object["history_version"] = webHistoryVersion(); // the page fetches /api/history anew
    std::string withDetails = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    bool newsNow = withDetails != gatewayLink.lastDetailed;
    gatewayLink.lastDetailed = withDetails;
    object["changed"] = gatewayLink.changed;
    object["time"] = now;
    std::string text = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

    // The metrics' connections by the names the status shows; without a list now, those of
    // the last list, down, so that their series stay.
    std::vector<std::pair<std::string, bool>> connections;
    if (view->state == VIEW_DOWN || view->state == VIEW_UP ||
        (view->state == VIEW_BUSY && gatewayLink.haveList)) {
        gatewayLink.metricNames.clear();
        for (const auto &c : object["connections"]) {
            gatewayLink.metricNames.push_back(c["name"].get<std::string>());
            connections.emplace_back(gatewayLink.metricNames.back(), c["up"].get<bool>());
        }
    } else {
        for (const std::string &name : gatewayLink.metricNames)
            connections.emplace_back(name, false);
    }
    {
        std::lock_guard<std::mutex> hold(web.lock);
        web.statusText = text;
        web.answered = view->state != VIEW_NO_ANSWER;
        web.state = stateWord(view->state);
        web.connections = connections;
        web.connectionDetails = series;
        web.hostWires = gatewayLink.hostWires;
        if (newsNow) {
            web.version++;
            web.eventText = "event: status\ndata: " + text + "\n\n";
        }
    }
    if (newsNow)
        httpWakeEventClients();
}

// Asks linklampd for the hosts to wake. No answer (the web is not a wake client) keeps the
// last ones; returns whether it answered with its hosts.
bool askHosts(void) {
    char reply[REPLY_BUFFER_SIZE];
    Socket s;
    ExchangeOutcome outcome = exchangeStatus(web.config.gateway.c_str(), HOSTS_QUERY, reply, &s);
    closeSocket(s);
    gatewayLink.pollsSinceHosts = 0;
    gatewayLink.hostsAsked = true;
    static HostsView view;
    if (outcome != EXCHANGE_REPLY || !readHostsReply(reply, &view))
        return false;
    gatewayLink.hosts.clear();
    gatewayLink.hostWires.clear();
    for (int i = 0; i < view.count; i++) {
        gatewayLink.hostWires.push_back(view.hosts[i].wireName);
        gatewayLink.hosts.push_back(view.hosts[i].name);
    }
    return true;
}

// One status poll; returns the wait before the next.
int pollOnce(void) {
    if (!gatewayLink.hostsAsked || gatewayLink.pollsSinceHosts >= WEB_HOSTS_EVERY)
        (void)askHosts();
    gatewayLink.pollsSinceHosts++;
    ask(STATUS_QUERY, &gatewayLink.reply);
    {
        std::lock_guard<std::mutex> hold(web.lock);
        web.polls++;
        if (gatewayLink.reply.state == VIEW_NO_ANSWER)
            web.pollFailures++;
        else
            web.pollAnswers++;
        if (gatewayLink.reply.state == VIEW_DOWN || gatewayLink.reply.state == VIEW_UP ||
            gatewayLink.reply.state == VIEW_BUSY) {
            struct timespec now;
            clock_gettime(CLOCK_REALTIME, &now);
            web.lastGoodPoll = (double)now.tv_sec + (double)(now.tv_nsec / 1000000) / 1000.0;
        }
    }
    bool wasAnswered = gatewayLink.lamp != "neutral";
    bool changed = gatewayLink.reply.state != gatewayLink.lastState ||
                   strcmp(gatewayLink.reply.text, gatewayLink.lastText) != 0;
    gatewayLink.lastState = gatewayLink.reply.state;
    memcpy(gatewayLink.lastText, gatewayLink.reply.text, sizeof gatewayLink.lastText);
    takeOutcome(&gatewayLink.reply);
    // The details of the list the page shows (while busy, the last one), within linklampd's
    // rate for a source: at most one ask a second beside the polls, and one at a change.
    const GatewayView *shown = gatewayLink.reply.hasList || !gatewayLink.haveList
                                   ? &gatewayLink.reply
                                   : &gatewayLink.listed;
    detailsAfterPoll(shown, changed);
    // The usage and history pages: none while a dial or hang-up runs or the poll went
    // unanswered, at most one a second beside the status and details.
    bool answeredNow = gatewayLink.reply.state == VIEW_DOWN || gatewayLink.reply.state == VIEW_UP;
    historyAfterPoll(shown, changed, !answeredNow || gatewayLink.busyCount > 0);
    if (!wasAnswered && gatewayLink.reply.state != VIEW_NO_ANSWER)
        gatewayLink.hostsAsked = false; // the gateway is back: its hosts may have changed
    publish(&gatewayLink.reply);
    return gatewayLink.busyCount > 0 ? WEB_BUSY_POLL_MS : WEB_POLL_MS;
}

void answerJob(ControlJob *job, int status, const char *outcome, uint64_t *counter) {
    nlohmann::ordered_json body;
    body["outcome"] = outcome;
    body["name"] = job->name;
    job->status = status;
    job->body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::lock_guard<std::mutex> hold(web.lock);
    (*counter)++;
    job->done = true;
}

// True when view holds an answer of linklampd with its state.
bool answered(const GatewayView *view) {
    return view->state == VIEW_DOWN || view->state == VIEW_UP || view->state == VIEW_BUSY;
}

// What linklampd's answers say of a control request before it is sent.
enum JobCheck { JOB_GO, JOB_NO_ANSWER, JOB_UNKNOWN, JOB_BUSY };

// Asks linklampd what it says now, as linklampctl's dial and hang-up do: a wake, the hosts it
// names (none for this client: an unknown name, unless linklampd is silent); a dial or hang-up,
// its status (answer), whose list names the connections and whose busy state says a dial or
// hang-up is still running.
JobCheck checkJob(const ControlJob *job, GatewayView *answer) {
    if (job->request == NAMED_WAKE && askHosts()) {
        for (const std::string &w : gatewayLink.hostWires)
            if (w == job->wire)
                return JOB_GO;
        return JOB_UNKNOWN;
    }
    ask(STATUS_QUERY, answer);
    if (!answered(answer))
        return JOB_NO_ANSWER;
    if (job->request == NAMED_WAKE)
        return JOB_UNKNOWN;
    if (answer->hasList && findConnection(answer, job->wire.c_str()) < 0)
        return JOB_UNKNOWN;
    return answer->state == VIEW_BUSY ? JOB_BUSY : JOB_GO;
}

// Answers a control request that is not carried out, and counts it.
void refuseJob(ControlJob *job, JobCheck check) {
    if (check == JOB_UNKNOWN)
        answerJob(job, MHD_HTTP_NOT_FOUND, "unknown name", &web.controlUnknown);
    else if (check == JOB_BUSY)
        answerJob(job, MHD_HTTP_CONFLICT, "busy", &web.controlBusy);
    else
        answerJob(job, MHD_HTTP_BAD_GATEWAY, "no answer from the gateway", &web.controlNoAnswer);
}

// Carries out one control request, decided by linklampd's answers (checkJob), then the request
// itself, whose reply is read as a poll.
void runJob(ControlJob *job) {
    static GatewayView answer;
    JobCheck check = checkJob(job, &answer);
    if (check != JOB_GO) {
        refuseJob(job, check);
        return;
    }
    char request[REQUEST_SIZE];
    formatRequest(request, sizeof request, job->request, job->wire.c_str());
    ask(request, &answer);
    if (answer.state == VIEW_NO_ANSWER) {
        refuseJob(job, JOB_NO_ANSWER);
        return;
    }
    if (job->request == NAMED_WAKE) {
        answerJob(job, MHD_HTTP_ACCEPTED, "sent", &web.controlStarted);
        return;
    }
    gatewayLink.pending = requestWord(job->request) + job->name;
    if (answer.state == VIEW_BUSY) {
        gatewayLink.dialing = job->request == NAMED_DIAL;
        answerJob(job, MHD_HTTP_ACCEPTED, "started", &web.controlStarted);
    } else {
        answerJob(job, MHD_HTTP_CONFLICT, "nothing started", &web.controlNotStarted);
    }
    memcpy(&gatewayLink.reply, &answer, sizeof gatewayLink.reply);
    takeOutcome(&gatewayLink.reply);
    publish(&gatewayLink.reply);
}

} // namespace

void queueControlJob(ControlJob *job) {
    {
        std::lock_guard<std::mutex> hold(web.lock);
        web.jobs.push_back(job);
    }
    web.wake.notify_one();
}

void gatewayLinkPrepare(void) {
    gatewayName = webGatewayName();
    gatewayLink.lamp = "neutral";
    gatewayLink.line = "LinkLamp";
    gatewayLink.busyCount = 0;
    gatewayLink.dialing = false;
    gatewayLink.haveList = false;
    gatewayLink.pollsSinceHosts = 0;
    gatewayLink.hostsAsked = false;
    gatewayLink.reply.state = VIEW_NO_ANSWER;
    gatewayLink.reply.count = 0;
    publish(&gatewayLink.reply); // before the first answer: the neutral lamp
}

void gatewayLinkMain(void) {
    auto nextPoll = std::chrono::steady_clock::now();
    auto lastKeepalive = nextPoll;
    for (;;) {
        ControlJob *job = NULL;
        {
            std::unique_lock<std::mutex> hold(web.lock);
            web.wake.wait_until(hold, nextPoll, [] { return web.stop || !web.jobs.empty(); });
            if (web.stop)
                break;
            if (!web.jobs.empty()) {
                job = web.jobs.front();
                web.jobs.pop_front();
            }
        }
        if (job != NULL) {
            runJob(job);
            httpResumeConnection(job->connection);
            // The next poll soon after, to follow what the request started.
            nextPoll =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(WEB_BUSY_POLL_MS);
            continue;
        }
        if (std::chrono::steady_clock::now() < nextPoll)
            continue;
        int waitMs = pollOnce();
        httpLookAtAddresses();
        auto now = std::chrono::steady_clock::now();
        nextPoll = now + std::chrono::milliseconds(waitMs);
        if (now - lastKeepalive >= std::chrono::milliseconds(WEB_KEEPALIVE_MS)) {
            lastKeepalive = now;
            httpWakeEventClients();
        }
    }
    // Jobs still waiting are answered, so that their connections can end.
    std::deque<ControlJob *> left;
    {
        std::lock_guard<std::mutex> hold(web.lock);
        left.swap(web.jobs);
        for (ControlJob *j : left) {
            j->status = MHD_HTTP_SERVICE_UNAVAILABLE;
            j->body = "{\"outcome\":\"stopping\"}";
            j->done = true;
        }
    }
    for (ControlJob *j : left)
        httpResumeConnection(j->connection);
}
