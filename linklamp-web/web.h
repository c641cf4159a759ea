// linklamp-web/web.h: the state record of linklamp-web and the procedures of its parts: the
// configuration, the gateway link (the one poller of linklampd for all browsers) and HTTP.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "linklampd/access.h"
#include "net/exchange.h"

enum {
    WEB_DEFAULT_PORT = 8077,
    WEB_MAX_LISTEN = 8,
    WEB_MAX_BODY = 1024,               // bytes of a control request's body
    WEB_MEMORY_PER_CONNECTION = 16384, // request line, headers and body buffer of one connection
    WEB_BUSY_DOTS_MAX = 239,           // dots after "Server is busy" at most, as the tray's line
    WEB_POLL_MS = 1000,
    WEB_BUSY_POLL_MS = 500,
    WEB_KEEPALIVE_MS = 5000,    // an SSE comment when nothing changed for this long: it also finds
                                // the streams whose browser went away (a write fails)
    WEB_HOSTS_EVERY = 60,       // polls between two asks for the hosts to wake
    WEB_PASSWORD_MAX = 1024,    // bytes of a control password; a longer one is wrong unhashed
    WEB_PASSWORD_IN_FLIGHT = 4, // control passwords queued or being hashed, in all
    WEB_PASSWORD_WRONG_PER_S = 4, // hashes per second that may turn out wrong, in all (each
    WEB_PASSWORD_WRONG_BURST = 8, // ~50 ms of one core), and their bursts; past them 429
    WEB_PASSWORD_FRESH_PER_S = 1, // beyond those, for sources without a wrong password in
    WEB_PASSWORD_FRESH_BURST = 2, // the last minute (and one more in flight)
    WEB_PASSWORD_MEMORY_MS = 60000,
    WEB_DEADLINE_CHECK_MS = 250, // how often the request deadline is looked at
    WEB_CONNECTION_ROOM_MIN = 16 // connections beyond max_connections that libmicrohttpd
                                 // takes while the oldest unfinished ones are being closed
};

// One address and port to serve on (IPv4).
struct ListenAddress {
    std::string text; // "127.0.0.1:8077"
    std::string host; // "127.0.0.1"
    uint32_t address; // network order
    uint16_t port;    // host order
};

struct WebConfig {
    std::string gateway;                  // where linklampd answers (name or address)
    std::vector<ListenAddress> listen;    // at least one
    NetworkList viewClients;              // may load the page and the API's GETs
    NetworkList controlClients;           // may dial, hang up and wake (inside viewClients)
    std::vector<std::string> serverNames; // Host header names beside the listen addresses
    std::string passwordHash;             // crypto_pwhash_str form; empty: no password
    int maxConnections;                   // in all
    int maxConnectionsPerSource;
    int maxEventClients; // open /api/events streams
    int requestTimeout;  // seconds without progress before a connection closes
    int requestDeadline; // seconds for a whole request (request line, headers, body)
    double controlRate;  // control requests per source per second
    double controlBurst;
};

// A control request handed to the gateway link; the HTTP part waits for done (suspended).
struct ControlJob {
    NamedRequest request;
    std::string name; // as a user types it
    std::string wire; // as it travels
    void *connection; // the suspended MHD connection, resumed when done
    bool done;
    int status;       // HTTP status of the answer
    std::string body; // JSON answer
};

// What the gateway link found; read by the HTTP part under web.lock.
struct WebState {
    std::mutex lock;
    std::condition_variable wake; // the gateway link's wait between polls
    bool stop;
    WebConfig config;

    uint64_t version;       // raised on every change of statusText
    std::string statusText; // the JSON status object of /api/status
    std::string eventText;  // the same as one SSE event
    bool answered;          // the last poll got an answer
    std::string state;      // "connected", "disconnected", "busy", "no answer", ...
    std::vector<std::pair<std::string, bool>> connections; // wire name and up, for /metrics
    std::vector<std::string> hostWires;                    // hosts to wake, wire names

    std::deque<ControlJob *> jobs;

    // Counters for /metrics.
    uint64_t polls, pollAnswers, pollFailures;
    uint64_t controlStarted, controlNotStarted, controlBusy, controlUnknown, controlRefused,
        controlNoAnswer, controlLimited, controlBad;
    int eventClients;
    uint64_t deniedConnections;
};

extern WebState web;

// Reads the TOML file at path into *config (defaults for what it leaves out); prints each
// problem as "PATH:LINE: ..." on standard error and counts them in *problems. 0, or -1 when the
// file cannot serve.
int readWebConfig(const char *path, WebConfig *config, int *problems);
// Prints a warning on standard error when the file at path holds the password hash and others
// may read it.
void warnWebConfigFile(const char *path, const WebConfig &config);
// The configuration without a file: gateway 127.0.0.1, 127.0.0.1:8077, loopback only.
void webConfigDefault(WebConfig *config);
// Reads "ADDR:PORT" (IPv4) into *out; 0 or -1.
int parseListenAddress(const std::string &text, ListenAddress *out);

// Reads a password from standard input (one line) and prints its crypto_pwhash_str hash.
// Returns the exit code.
int hashPasswordFromStdin(void);

// Publishes the status before the first answer (the neutral lamp), so that HTTP never answers
// without one. Before gatewayLinkMain and httpStart.
void gatewayLinkPrepare(void);
// The gateway link's thread body: polls linklampd, keeps web's status and answers the jobs.
void gatewayLinkMain(void);
// Queues a control job and wakes the gateway link.
void queueControlJob(ControlJob *job);

// Starts the HTTP daemons on every listen address, each bound even while its address is not
// this machine's yet (IP_FREEBIND), with a log line for each served or awaited one; 0, or -1
// after a message (a port taken by another process).
int httpStart(void);
// Looks whether each listen address is this machine's now: one log line for each that comes
// or goes. The gateway link's thread, after each poll.
void httpLookAtAddresses(void);
// Resumes every suspended event stream (the status changed, or a keep-alive is due).
void httpWakeEventClients(void);
// Resumes a connection suspended for a control job.
void httpResumeConnection(void *connection);
// Stops the HTTP daemons.
void httpStop(void);

struct MHD_Connection;

// The control password's verification off the HTTP thread (password_check.cpp).
struct PasswordCheck;
enum { PASSWORD_GOOD, PASSWORD_WRONG, PASSWORD_WAIT, PASSWORD_BUSY };
// Starts and stops the worker that hashes; stopping answers what still waits as wrong.
int passwordCheckStart(void);
void passwordCheckStop(void);
// The password of c's request (HTTP Basic), once its body is in: PASSWORD_GOOD (also when it is
// the one that verified last), PASSWORD_WRONG, PASSWORD_BUSY (too many checks or wrong
// passwords just now: nothing hashed), or PASSWORD_WAIT: c is suspended with *check under way
// and resumed when it is done; the access handler calls again then. *check is the request's:
// passwordCheckFree at its end.
int passwordCheckStep(struct MHD_Connection *c, PasswordCheck **check);
void passwordCheckFree(PasswordCheck *check);
// The checks' counters as Prometheus text.
std::string passwordCheckMetrics(void);

// Each request's whole deadline and room at the connection cap (request_deadline.cpp).
int requestDeadlineStart(void);
void requestDeadlineStop(void);
// The connection limit to give libmicrohttpd: max_connections and a little room beyond it.
unsigned requestDaemonLimit(void);
// MHD_OPTION_NOTIFY_CONNECTION: a connection opened (closed 0) or closed (closed 1). At
// max_connections, an opening one closes the oldest unfinished request.
void requestConnectionNotice(struct MHD_Connection *c, void **socketContext, int closed);
// c's request has arrived whole (its deadline no longer runs).
void requestArrived(struct MHD_Connection *c);
// c's answer is done: the deadline of its next request runs from now.
void requestAnswered(struct MHD_Connection *c);
// The counters of closed unfinished requests as Prometheus text.
std::string requestDeadlineMetrics(void);

// Sends state ("READY=1", "STOPPING=1") to systemd when NOTIFY_SOCKET is set.
void webNotify(const char *state);

// Writes a log line (standard error; the journal keeps it).
void webLog(const char *format, ...) __attribute__((format(printf, 1, 2)));
