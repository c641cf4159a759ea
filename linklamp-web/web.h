// linklamp-web/web.h: the state record of linklamp-web and the procedures of its parts: the
// configuration, the gateway link (the one poller of linklampd for all browsers) and HTTP.
#pragma once

#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "client/codepage.h"
#include "client/network_list.h"
#include "linklamp-web/details_link.h"
#include "linklamp-web/log.h" // every part logs
#include "net/exchange.h"

enum {
    WEB_DEFAULT_PORT = 8077,
    WEB_MAX_LISTEN = 8,
    WEB_MEMORY_PER_CONNECTION = 16384, // request line, headers and body buffer of one connection
    WEB_POLL_MS = 1000,
    WEB_BUSY_POLL_MS = 500,
    WEB_KEEPALIVE_MS = 5000, // an SSE comment when nothing changed for this long: it also finds
                             // the streams whose browser went away (a write fails)
    WEB_HOSTS_EVERY = 60,    // polls between two asks for the hosts to wake
};

// One address and port to serve on (IPv4).
struct ListenAddress {
    std::string text; // "127.0.0.1:8077"
    std::string host; // "127.0.0.1"
    uint32_t address; // network order
    uint16_t port;    // host order
};

// A PEM file of the TLS configuration: as the configuration names it, read at the start (before
// HTTP starts) into pem.
struct TlsFile {
    std::string path; // as written; relative: beside the configuration file
    int line;         // of the configuration, for messages
    std::string pem;  // the file's text; empty: no TLS
};

enum {
    WEB_TLS_FILE_MAX = 65536 // bytes of a certificate chain or key file
};

struct WebConfig {
    std::string gateway;                  // where linklampd answers (name or address)
    std::vector<ListenAddress> listen;    // at least one
    NetworkList viewClients;              // may load the page and the API's GETs
    NetworkList controlClients;           // may dial, hang up and wake (inside viewClients)
    std::vector<std::string> serverNames; // Host header names beside the listen addresses
    CtlCodepage codepage;                 // of the gateway's names (linklampctl's --codepage)
    std::string passwordHash;             // crypto_pwhash_str form; empty: no password
    int maxConnections;                   // in all
    int maxConnectionsPerSource;
    int maxEventClients; // open /api/events streams
    int requestTimeout;  // seconds without progress before a connection closes
    int requestDeadline; // seconds for a whole request (request line, headers, body)
    double controlRate;  // control requests per source per second
    double controlBurst;
    TlsFile tlsCertificate; // HTTPS when both are set: the certificate chain, the server first
    TlsFile tlsKey;         // its private key, unencrypted
};

// A control request handed to the gateway link; the HTTP part waits for done (suspended).
struct ControlJob {
    NamedRequest request;
    std::string name; // as the page shows it (UTF-8)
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
    // Each connection as the status shows its name, and whether it is up, for /metrics: while
    // the gateway gives no list (no answer, an unreadable reply), those of the last list, down.
    std::vector<std::pair<std::string, bool>> connections;
    // Each connection's details, for /metrics: those the gateway gave (none from an older one).
    std::vector<WebConnectionDetails> connectionDetails;
    std::vector<std::string> hostWires; // hosts to wake, wire names

    std::deque<ControlJob *> jobs;

    // Counters for /metrics.
    uint64_t polls, pollAnswers, pollFailures;
    uint64_t controlStarted, controlNotStarted, controlBusy, controlUnknown, controlRefused,
        controlNoAnswer, controlLimited, controlBad;
    int eventClients;
    uint64_t deniedConnections;
    double lastGoodPoll; // Unix time of the last poll read as a state (0: none yet)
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

// Reads the files the configuration at configPath names as tls_certificate and tls_key
// (relative names beside it) into config, and checks that they serve: PEM, at most
// WEB_TLS_FILE_MAX bytes, and the key of the certificate. Prints each problem as
// "PATH:LINE: KEY: ..." and returns their count; warns when the key is readable by others.
int readWebTls(const char *configPath, WebConfig *config);
// True when config serves HTTPS.
bool webTlsOn(const WebConfig &config);
// Prints a warning on standard error for each listen address off loopback when a control
// password is set and TLS is not: Basic carries the password in clear.
void warnPasswordWithoutTls(const WebConfig &config);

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

// A name's bytes (spaces as spaces) as the page shows them: decoded by the configured code page
// into UTF-8, a byte that is none of its characters as U+FFFD.
std::string webShownName(const std::string &bytes);
// A name's bytes as lower-case hex digits (the API's name_hex).
std::string webNameHex(const std::string &bytes);
// Reads a control request's name into job's name and wire: from hex (its exact bytes, as
// name_hex gives them; the page sends these) when not null, else from text (typed, encoded by
// the code page). 0, or -1 for a name of another form (odd or non-hex digits, empty, too long,
// control bytes).
int webTakeControlName(const std::string *text, const std::string *hex, ControlJob *job);
// What the page calls the gateway: the gateway setting when it is another machine, else the
// first server name other than localhost, else this machine's host name.
std::string webGatewayName(void);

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

// Sends state ("READY=1", "STOPPING=1") to systemd when NOTIFY_SOCKET is set.
void webNotify(const char *state);
