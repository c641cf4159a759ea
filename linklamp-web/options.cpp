// linklamp-web/options.cpp: the command line, read with CLI11. CLI11 reports through C++
// exceptions, so this one file is built with them, and none leaves it.
#include "linklamp-web/options.h"

#include <stdio.h>

#include <CLI/CLI.hpp>

#include "app/version.h"

// Turns the command line into a WebOptions by binding each option to a field, which CLI11 fills
// while it parses. Values are left empty when not given, so that main can tell them from given
// ones and keep those of the file. Help, version and errors all arrive as exceptions and become an
// exit code.
static const char DESCRIPTION[] =
    "linklamp-web: the gateway's web page and API for LinkLamp. Shows linklampd's connections\n"
    "to every browser of the LAN, live, with Dial, Hangup and Wake, and metrics for monitoring.";

static const char FOOTER[] =
    "Without --config: view and control from loopback only, the server names are the listen\n"
    "address and localhost. See linklamp-web(8).";

int parseWebOptions(int argc, char **argv, WebOptions *out) {
    out->configPath.clear();
    out->gateway.clear();
    out->listen.clear();
    out->hashPassword = false;
    out->checkOnly = false;
    out->historyEvery = 0;
    CLI::App app(DESCRIPTION, "linklamp-web");
    try {
        app.footer(FOOTER);
        app.set_version_flag("--version", "linklamp-web " LINKLAMP_VERSION);
        app.add_option("--config", out->configPath, "the TOML configuration file");
        app.add_option("--gateway", out->gateway,
                       "where linklampd answers (default 127.0.0.1; over the file's)");
        app.add_option("--listen", out->listen,
                       "ADDRESS:PORT to serve HTTP on (default 127.0.0.1:8077; over the file's)");
        app.add_flag("--hash-password", out->hashPassword,
                     "read a password from standard input and print its hash for "
                     "control_password_hash");
        app.add_flag("--check-config", out->checkOnly,
                     "read the --config file, print every problem as FILE:LINE and exit: 0 when "
                     "it would start");
        app.add_option("--history-every", out->historyEvery,
                       "refresh the copy of the gateway's usage and history every S seconds "
                       "(1 to 60, default 60): for tests")
            ->check(CLI::Range(1.0, 60.0));
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        return app.exit(e);
    }
    if (out->checkOnly && out->configPath.empty()) {
        fprintf(stderr, "linklamp-web: --check-config needs --config FILE\n");
        return 2;
    }
    return -1;
}
