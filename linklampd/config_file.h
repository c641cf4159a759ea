// linklampd/config_file.h: the service's configuration, read from a TOML file and the files of its
// drop-in directory. Every problem found is reported with the file and line, and any problem
// refuses the whole configuration.
#pragma once

#include <netinet/in.h>
#include <stdarg.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "app/diag.h"
#include "client/network_list.h"
#include "linklampd/command_process.h"
#include "linklampd/connection_details.h"
#include "linklampd/rate_limit.h"
#include "linklampd/request_decision.h"
#include "linklampd/wake_hosts.h"

enum { MAX_LISTEN_ADDRESSES = 16, SERVICE_PORT = 7 };

// One outside connection: its name, how to tell it is up, and how to dial and hang it up.
struct ConnectionConfig {
    std::string name;          // as configured, spaces as spaces
    std::string wireName;      // as it travels, spaces as 0xA0
    std::string file;          // the file its table is in, for messages
    int line;                  // where its table starts, for messages
    std::string interfaceName; // up while this interface is up and running, or
    ArgumentList check;        // up while this command exits with 0
    ArgumentList dial;
    ArgumentList hangup;
    int checkLine, dialLine, hangupLine; // where those keys stand, for messages
    int64_t commandTimeoutMs;            // dial and hang-up time limit
    int64_t checkTimeoutMs;              // check command time limit
    int64_t settleMs;   // after a dial or hang-up command succeeded: busy until the check agrees
    SessionRules rules; // idle_hangup, idle_below, max_session (an interface only)
};

struct ServiceConfig {
    std::vector<struct in_addr> listen; // addresses to serve port 7 on (0.0.0.0: all)
    std::string user;                   // the user to become after binding when started as root
    NetworkList statusClients;
    NetworkList controlClients;
    RateSettings rate;
    int64_t logWindowMs;   // refusal log window
    int logLinesPerWindow; // refusal lines logged one by one per window
    std::vector<ConnectionConfig> connections;
    // Where keys stand, for messages of later checks (0: not in the file).
    int userLine;
    int controlClientsLine;
    std::vector<int> listenLines; // one per listen address
    // What is allowed but worth saying, each "PATH[:LINE]: ...".
    std::vector<std::string> warnings;
    WakeConfig wake; // the hosts to wake and who may ask for it
    // What is kept across restarts (history_service.h): where, and for how long.
    std::string stateDirectory; // empty: $STATE_DIRECTORY, else nothing is kept
    int keepDays;               // daily records kept
    int keepMonths;             // monthly records kept
    int monthStartsOn;          // 1..28
    // The files read: the main one, then those of its drop-in directory in the order read.
    std::vector<std::string> files;
};

// The defaults of everything but the connections: loopback for listening and both client lists,
// the default rate limit, one-minute refusal windows with five single lines, usage kept for 400
// days and 120 months from the 1st.
void serviceConfigDefault(ServiceConfig *config);

// A message about the file at path: "PATH:LINE: text", or "PATH: text" for line 0 (the file as a
// whole), the text formatted from format and args and cut to 1 KiB.
std::string locatedMessage(const char *path, int line, const char *format, va_list args)
    LINKLAMP_PRINTF(3, 0);

// The drop-in directory of the main file at path: path + ".d".
std::string dropInDirectory(const char *path);

// Reads and checks the file at path, then the files of its drop-in directory (dropInDirectory:
// every "*.toml" in it as the shell's pattern matches, so not those beginning with '.', in byte
// order of their names) into *config. A missing directory is none; one that cannot be read, or
// a file in it that cannot be, is a problem. A drop-in file holds [[connection]] and [[host]]
// tables only, and names are unique across all files. Returns 0, or -1 with one message per
// problem in *errors, each "PATH:LINE: what is wrong" (or "PATH: ..." where no line applies),
// those of the main file first, then file by file. What is allowed but doubtful (no connection
// at all) is put in config->warnings. config->files lists the files read.
int loadServiceConfig(const char *path, ServiceConfig *config, std::vector<std::string> *errors);

// The same from TOML text, one file without drop-ins; path only names the source in messages.
int parseServiceConfig(const std::string &text, const char *path, ServiceConfig *config,
                       std::vector<std::string> *errors);
