// linklamp-web/metrics.cpp: the text of /metrics in Prometheus' text format, from what the gateway
// link and the HTTP part count in web.
#include "linklamp-web/metrics.h"

#include "linklamp-web/web.h"

#include <stdio.h>

#include "app/version.h"
#include "linklamp-web/access_policy.h"
#include "linklamp-web/history_link.h"
#include "linklamp-web/request_deadline.h"

std::string metricLabel(const std::string &text) {
    std::string out;
    for (char ch : text) {
        if (ch == '\\' || ch == '"')
            out += std::string("\\") + ch;
        else if (ch == '\n')
            out += "\\n";
        else
            out += ch;
    }
    return out;
}

namespace {

// The state label of a state word: an identifier, its spaces as underscores ("no answer" is
// no_answer).
std::string stateLabel(const char *word) {
    std::string out(word);
    for (char &ch : out)
        if (ch == ' ')
            ch = '_';
    return out;
}

} // namespace

std::string metricsText(void) {
    std::lock_guard<std::mutex> hold(web.lock);
    std::string m;
    char line[512];
    snprintf(line, sizeof line,
             "# HELP linklamp_build_info The version of linklamp-web (always 1).\n"
             "# TYPE linklamp_build_info gauge\nlinklamp_build_info{version=\"%s\"} 1\n",
             LINKLAMP_VERSION);
    m += line;
    m += "# HELP linklamp_gateway_state The gateway's state by the last poll (1 for the one it "
         "is in).\n# TYPE linklamp_gateway_state gauge\n";
    // The words of stateWord, in the order of linklampctl's.
    static const char *const STATES[] = {"disconnected", "connected",        "busy",
                                         "no answer",    "unreadable reply", "could not send"};
    for (const char *s : STATES) {
        snprintf(line, sizeof line, "linklamp_gateway_state{state=\"%s\"} %d\n",
                 stateLabel(s).c_str(), web.state == s ? 1 : 0);
        m += line;
    }
    m += "# HELP linklamp_connection_up Whether each connection of the gateway is up (0 for "
         "every one while the gateway gives no list).\n"
         "# TYPE linklamp_connection_up gauge\n";
    for (const auto &c : web.connections)
        m += "linklamp_connection_up{name=\"" + metricLabel(c.first) + "\"} " +
             (c.second ? "1" : "0") + "\n";
    // The details, for the connections the gateway gave them of (none from an older one).
    m += "# HELP linklamp_connection_up_since_seconds When each connection last went up or "
         "down (Unix time).\n"
         "# TYPE linklamp_connection_up_since_seconds gauge\n";
    for (const WebConnectionDetails &d : web.connectionDetails) {
        snprintf(line, sizeof line, "%lld", (long long)d.since);
        m += "linklamp_connection_up_since_seconds{name=\"" + metricLabel(d.name) + "\"} " + line +
             "\n";
    }
    const struct {
        const char *metric, *help;
        bool rx;
    } traffic[] = {{"linklamp_connection_receive_bytes_total",
                    "Bytes each connection received since it came up.", true},
                   {"linklamp_connection_transmit_bytes_total",
                    "Bytes each connection sent since it came up.", false}};
    for (const auto &t : traffic) {
        m += std::string("# HELP ") + t.metric + " " + t.help + "\n# TYPE " + t.metric +
             " counter\n";
        for (const WebConnectionDetails &d : web.connectionDetails) {
            if (!(t.rx ? d.hasRx : d.hasTx))
                continue;
            snprintf(line, sizeof line, "%llu", (unsigned long long)(t.rx ? d.rx : d.tx));
            m += std::string(t.metric) + "{name=\"" + metricLabel(d.name) + "\"} " + line + "\n";
        }
    }
    m += historyMetrics(); // the online time and the changes
    snprintf(line, sizeof line,
             "# HELP linklamp_last_good_poll_timestamp_seconds When a poll last got a readable "
             "state (Unix time; 0: not yet).\n"
             "# TYPE linklamp_last_good_poll_timestamp_seconds gauge\n"
             "linklamp_last_good_poll_timestamp_seconds %.3f\n",
             web.lastGoodPoll);
    m += line;
    snprintf(line, sizeof line,
             "# HELP linklamp_polls_total Status polls sent to the gateway.\n"
             "# TYPE linklamp_polls_total counter\nlinklamp_polls_total %llu\n"
             "# HELP linklamp_poll_answers_total Polls the gateway answered.\n"
             "# TYPE linklamp_poll_answers_total counter\nlinklamp_poll_answers_total %llu\n"
             "# HELP linklamp_poll_failures_total Polls without an answer.\n"
             "# TYPE linklamp_poll_failures_total counter\nlinklamp_poll_failures_total %llu\n",
             (unsigned long long)web.polls, (unsigned long long)web.pollAnswers,
             (unsigned long long)web.pollFailures);
    m += line;
    m += "# HELP linklamp_control_requests_total Control requests by outcome.\n"
         "# TYPE linklamp_control_requests_total counter\n";
    const struct {
        const char *outcome;
        uint64_t count;
    } outcomes[] = {{"started", web.controlStarted},
                    {"not_started", web.controlNotStarted},
                    {"busy", web.controlBusy},
                    {"unknown_name", web.controlUnknown},
                    {"refused", web.controlRefused},
                    {"no_answer", web.controlNoAnswer},
                    {"rate_limited", web.controlLimited},
                    {"bad_request", web.controlBad}};
    for (const auto &o : outcomes) {
        snprintf(line, sizeof line, "linklamp_control_requests_total{outcome=\"%s\"} %llu\n",
                 o.outcome, (unsigned long long)o.count);
        m += line;
    }
    snprintf(line, sizeof line,
             "# HELP linklamp_event_clients Open event streams (/api/events).\n"
             "# TYPE linklamp_event_clients gauge\nlinklamp_event_clients %d\n"
             "# HELP linklamp_refused_connections_total Connections from outside view_clients.\n"
             "# TYPE linklamp_refused_connections_total counter\n"
             "linklamp_refused_connections_total %llu\n",
             web.eventClients, (unsigned long long)web.deniedConnections);
    m += line;
    m += passwordCheckMetrics();
    m += requestDeadlineMetrics();
    return m;
}
