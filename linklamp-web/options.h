// linklamp-web/options.h: the command line of linklamp-web.
#pragma once

#include <string>
#include <vector>

struct WebOptions {
    std::string configPath;          // empty: no file
    std::string gateway;             // empty: the file's, or 127.0.0.1
    std::vector<std::string> listen; // empty: the file's, or 127.0.0.1:8077
    bool hashPassword;
    bool checkOnly;      // --check-config: read the file, report, exit
    double historyEvery; // --history-every: seconds between refreshes of the history; 0: default
};

// Reads the command line into *out. Returns -1 to go on, or the exit code (help, version: 0;
// a usage error: 2) after printing.
int parseWebOptions(int argc, char **argv, WebOptions *out);
