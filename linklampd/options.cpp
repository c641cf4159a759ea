// linklampd/options.cpp: command-line parsing with CLI11. CLI11 reports through C++ exceptions,
// so this one file is built with them, and none leaves it.
#include "linklampd/options.h"

#include <stdio.h>

#include <CLI/CLI.hpp>

#include "app/version.h"

static const char DESCRIPTION[] =
    "linklampd: the gateway status service for LinkLamp. Answers the status, dial, hang-up and\n"
    "wake requests of LinkLamp clients on UDP port 7: dials and hangs up the gateway's outside\n"
    "connections (or simulates them), and wakes the LAN machines its file names ([[host]],\n"
    "for wake_clients) with a Wake-on-LAN packet.";

static const char FOOTER[] =
    "Modes:\n"
    "  linklampd --config /etc/linklampd/linklampd.toml   the service (see linklampd(8))\n"
    "  linklampd --simulate                  simulated connections on 127.0.0.1:7\n"
    "  linklampd --reload PID                reload the service PID and wait (ExecReload)\n"
    "Signals: SIGUSR1 logs the request and refusal counters; SIGHUP reloads the --config file\n"
    "(listen and user need a restart); SIGTERM and SIGINT stop.";

// Every option at its default.
static void setDefaults(Options *out) {
    out->mode = MODE_NONE;
    out->configPath.clear();
    out->checkOnly = false;
    out->allowRoot = false;
    out->listen.clear();
    out->statusFrom.clear();
    out->controlFrom.clear();
    out->connections.clear();
    out->failDial.clear();
    out->dialSeconds = 3.0;
    out->hangupSeconds = 2.0;
    out->rate = -1.0;
    out->burst = -1.0;
    out->answerEvery = -1;
    out->logWindowSeconds = -1.0;
    out->logLines = -1;
    out->replyBudget = -1.0;
    out->user.clear();
    out->stateDir.clear();
    out->historyEverySeconds = -1.0;
    out->reloadPid = 0;
}

int parseOptions(int argc, char **argv, Options *out) {
    setDefaults(out);
    CLI::App app(DESCRIPTION, "linklampd");
    bool simulate = false;
    try {
        app.footer(FOOTER);
        app.set_version_flag("--version", "linklampd " LINKLAMP_VERSION);
        CLI::Option *configOpt =
            app.add_option("--config", out->configPath, "serve the connections of this TOML file");
        CLI::Option *simulateOpt =
            app.add_flag("--simulate", simulate, "serve simulated connections (no file needed)");
        app.add_flag("--check-config", out->checkOnly,
                     "with --config: make every check of the start but binding, report and exit");
        app.add_flag("--allow-root", out->allowRoot,
                     "stay root when started as root with no user to become (tests in a "
                     "private namespace only)");
        app.add_option("--listen", out->listen,
                       "with --simulate: serve port 7 on ADDR (repeatable; default 127.0.0.1)");
        app.add_option("--status-from", out->statusFrom,
                       "answer clients of NETWORK (a.b.c.d[/n], repeatable; default 127.0.0.0/8; "
                       "replaces status_clients of the file)");
        app.add_option("--control-from", out->controlFrom,
                       "let clients of NETWORK dial and hang up (repeatable; default "
                       "127.0.0.0/8; replaces control_clients of the file)");
        app.add_option("--connection", out->connections,
                       "with --simulate: offer connection NAME (repeatable; default \"ISP\", "
                       "\"Office DSL\", \"Backup Modem\")");
        app.add_option("--fail-dial", out->failDial,
                       "with --simulate: dials of connection NAME fail (repeatable)");
        app.add_option("--dial-time", out->dialSeconds,
                       "with --simulate: seconds a dial takes (default 3)")
            ->check(CLI::Range(0.0, 3600.0));
        app.add_option("--hangup-time", out->hangupSeconds,
                       "with --simulate: seconds a hang-up takes (default 2)")
            ->check(CLI::Range(0.0, 3600.0));
        app.add_option("--rate", out->rate, "requests per second per client (default 5)")
            ->check(CLI::Range(0.01, 100000.0));
        app.add_option("--burst", out->burst, "burst of requests per client (default 20)")
            ->check(CLI::Range(1.0, 100000.0));
        app.add_option("--answer-every", out->answerEvery,
                       "past the rate, answer every Nth request (default 4; 0 none)")
            ->check(CLI::Range(0, 1000000));
        app.add_option("--reply-budget", out->replyBudget,
                       "reply bytes per second to all clients together (default 1400000)")
            ->check(CLI::Range(1000.0, 1e12));
        app.add_option("--log-window", out->logWindowSeconds,
                       "seconds of a refusal log window (default 60)")
            ->check(CLI::Range(0.001, 86400.0));
        app.add_option("--log-lines", out->logLines,
                       "refusals logged one by one per window (default 5)")
            ->check(CLI::Range(0, 10000));
        app.add_option("--user", out->user,
                       "with --simulate: user to become after binding when started as root");
        app.add_option("--state-dir", out->stateDir,
                       "keep usage and state changes in DIR/history.sqlite (replaces "
                       "state_directory of the file and systemd's $STATE_DIRECTORY)");
        app.add_option("--history-every", out->historyEverySeconds,
                       "seconds between writes of the usage while a connection is up (default "
                       "60; less for tests)")
            ->check(CLI::Range(0.1, 60.0));
        CLI::Option *reloadOpt =
            app.add_option("--reload", out->reloadPid,
                           "ask the running service PID (as its own user) to reload its file and "
                           "wait for the outcome: exit 0 when it is in force, 1 when it was "
                           "refused, 3 when a restart is needed, 4 without an answer")
                ->check(CLI::Range(1, 1 << 30));
        configOpt->excludes(simulateOpt);
        reloadOpt->excludes(configOpt);
        reloadOpt->excludes(simulateOpt);
        app.parse(argc, argv);
        if (simulate)
            out->mode = MODE_SIMULATE;
        else if (!out->configPath.empty())
            out->mode = MODE_CONFIG;
        else if (out->reloadPid > 0)
            out->mode = MODE_RELOAD;
        if (out->mode == MODE_NONE) {
            fprintf(stderr, "linklampd: give --config FILE, --simulate or --reload PID\n%s",
                    app.help().c_str());
            return 2;
        }
        if (out->checkOnly && out->mode != MODE_CONFIG) {
            fprintf(stderr, "linklampd: --check-config needs --config FILE\n");
            return 2;
        }
        return -1;
    } catch (const CLI::CallForHelp &) {
        fputs(app.help().c_str(), stdout);
        return 0;
    } catch (const CLI::CallForVersion &) {
        printf("linklampd %s\n", LINKLAMP_VERSION);
        return 0;
    } catch (const CLI::ParseError &e) {
        fprintf(stderr, "linklampd: %s\nRun linklampd --help for the options.\n", e.what());
        return 2;
    } catch (const std::exception &e) {
        fprintf(stderr, "linklampd: %s\n", e.what());
        return 2;
    }
}
