// linklampd/options.h: the command line of linklampd.
#pragma once

#include <string>
#include <vector>

enum DaemonMode { MODE_NONE = 0, MODE_SIMULATE, MODE_CONFIG, MODE_RELOAD };

struct Options {
    DaemonMode mode;
    std::string configPath; // --config FILE
    bool checkOnly;         // --check-config: read the file, report, exit
    bool allowRoot;         // --allow-root: stay root when started as root without a user
    // --simulate settings; the client lists and rate values also override the file's.
    std::vector<std::string> listen;
    std::vector<std::string> statusFrom;
    std::vector<std::string> controlFrom;
    std::vector<std::string> connections;
    std::vector<std::string> failDial;
    double dialSeconds;
    double hangupSeconds;
    double rate;             // < 0: not given
    double burst;            // < 0: not given
    int answerEvery;         // < 0: not given
    double logWindowSeconds; // < 0: not given
    int logLines;            // < 0: not given
    double replyBudget;      // reply bytes per second of all clients; < 0: not given
    std::string user;
    std::string stateDir;       // --state-dir DIR: where usage and changes are kept
    double historyEverySeconds; // --history-every: seconds between writes; < 0: not given
    int reloadPid;              // --reload PID; 0: not given
};

// Reads argv into *out. Returns -1 to go on, or the exit code to end with at once (0 after
// --help, 2 after a usage error, which is written to standard error).
int parseOptions(int argc, char **argv, Options *out);
