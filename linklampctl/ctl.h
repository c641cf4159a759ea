// linklampctl/ctl.h: the command-line client's one state record, its exit codes and commands.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "client/codepage.h"
#include "net/poll_cadence.h"

// Exit codes, the same on every platform (check has its own: the monitoring plugins' 0 to 3).
enum CtlExit {
    CTL_OK = 0,           // connected, or the request answered / done
    CTL_DOWN = 1,         // disconnected, or the waited-for change did not happen
    CTL_BUSY = 2,         // busy, or --wait ran out
    CTL_NO_ANSWER = 3,    // no answer from the gateway (silence, refusal, an unreadable reply)
    CTL_UNKNOWN_NAME = 4, // the name is not in the gateway's list
    CTL_NOT_SENT = 5,     // could not send: a bad or unresolvable address, no services entry
    CTL_NO_HISTORY = 6,   // usage, history: the gateway keeps none, or is older than the words
    CTL_USAGE = 64,       // bad option, bad MAC, bad name, no gateway
    CTL_OUTPUT = 74       // standard output could not be written
};

// The monitoring check's exit codes.
enum CheckExit { CHECK_OK = 0, CHECK_WARNING = 1, CHECK_CRITICAL = 2, CHECK_UNKNOWN = 3 };

enum CtlCommand {
    CMD_NONE = 0,
    CMD_STATUS,
    CMD_LIST,
    CMD_DIAL,
    CMD_HANGUP,
    CMD_WAKE,
    CMD_WATCH,
    CMD_IS_UP,
    CMD_CHECK,
    CMD_USAGE,
    CMD_HISTORY,
    CMD_HELP,
    CMD_VERSION
};

// The code page the gateway's names are in.

enum {
    CTL_HOST_SIZE = 256,           // a host name or dotted address and its NUL
    CTL_MAC_TEXT_SIZE = 256,       // the MAC address as typed and its NUL
    CTL_NAME_MAX = 254,            // bytes of a connection name the client sends
    CTL_WAIT_DEFAULT = 60,         // seconds of --wait without a value
    CTL_WAIT_MAX = 86400,          // the longest --wait, --wait-up, --interval
    CTL_WAIT_UP_DEFAULT = 120,     // seconds of --wait-up without a value
    CTL_UP_PROBE_MS = 1000,        // --wait-up: one TCP connection try a second at most
    CTL_TIMEOUT_DEFAULT_MS = 1000, // --timeout: the wait for one exchange's reply
    CTL_TIMEOUT_MAX_MS = 60000,
    CTL_QUERY_RETRIES_DEFAULT = 1, // --retries of the status query (the others: 0)
    CTL_RETRIES_MAX = 10,
    CTL_CHECK_NAMES_MAX = 32,    // connections named to check
    CTL_USAGE_DAYS_DEFAULT = 30, // usage without --hours, --days or --months
    CTL_USAGE_HOURS_MAX = 48,    // the hourly records the gateway keeps
    CTL_USAGE_DAYS_MAX = 400,
    CTL_USAGE_MONTHS_MAX = 120,
    CTL_HISTORY_DEFAULT = 20, // history without -n
    CTL_HISTORY_MAX = 1000    // the changes the gateway keeps
};

// What a month threshold of check weighs: the time online or the bytes received and sent.
enum MonthLimitKind { MONTH_LIMIT_NONE = 0, MONTH_LIMIT_ONLINE, MONTH_LIMIT_TRAFFIC };

// --warning-if-month-over / --critical-if-month-over: a duration or a size.
struct MonthLimit {
    MonthLimitKind kind;
    uint64_t value; // seconds or bytes; the month is over it when above, not at it
};

// A connection name the check looks at, and how its being down counts.
struct CheckName {
    char name[CTL_NAME_MAX + 1]; // as typed, in the gateway's code page
    int ifDown;                  // CHECK_OK, CHECK_WARNING or CHECK_CRITICAL
};

// Who writes what: parseArguments fills every field once, before anything is sent; the commands
// only read them.
struct CtlState {
    CtlCommand command;
    char gateway[CTL_HOST_SIZE];     // from -g, else LINKLAMP_GATEWAY, else the platform's
    bool json;                       // --json: one JSON object a line
    bool quiet;                      // -q: nothing on standard output
    CtlCodepage codepage;            // --codepage
    uint32_t timeoutMs;              // --timeout
    int retries;                     // --retries, -1 for the default
    char name[CTL_NAME_MAX + 1];     // dial / hang-up / is-up / usage / history: the name (spaces
                                     // as spaces; usage and history: "" for all)
    bool wait;                       // --wait given
    unsigned waitSeconds;            // its value, CTL_WAIT_DEFAULT without one
    char macText[CTL_MAC_TEXT_SIZE]; // wake: the MAC as typed
    uint32_t mac[6];                 // wake: its six fields
    char wakeHost[CTL_HOST_SIZE];    // wake --to, empty for the limited broadcast
    unsigned wakePort;               // wake --port, 0 for the "echo" port
    bool viaGateway;                 // wake --via-gateway: ctl.name is a host the gateway wakes
    bool waitUp;                     // wake --wait-up given
    char upHost[CTL_HOST_SIZE];      // its HOST
    unsigned upPort;                 // its PORT
    unsigned upSeconds;              // its SECONDS, CTL_WAIT_UP_DEFAULT without them
    bool once;                       // watch --once
    uint32_t intervalMs;             // watch --interval, POLL_NORMAL_INTERVAL_MS without it
    CheckName checkNames[CTL_CHECK_NAMES_MAX]; // check: NAME... and --*-if-down NAME
    int checkNameCount;
    unsigned warningBusySeconds;  // check --warning-if-busy-for, 0 for none
    unsigned criticalBusySeconds; // check --critical-if-busy-for, 0 for none
    MonthLimit monthWarning;      // check --warning-if-month-over
    MonthLimit monthCritical;     // check --critical-if-month-over
    char usagePeriod;             // usage: 'h', 'd' or 'm' (UsagePeriod)
    int usageCount;               // usage: the records asked of each connection
    int historyCount;             // history -n
};

extern CtlState ctl;

// Reads the command line into ctl. Returns -1 when the command can run, or an exit code:
// CTL_OK after --help or --version (printed), CTL_USAGE (CHECK_UNKNOWN for check) after a
// message on standard error. Nothing is sent before this has accepted the whole command line.
int parseArguments(int argc, char **argv);

// The text of the usage error parseArguments reported last ("" when none).
const char *usageProblem(void);

// True when the command line names the command check (before any "--"), whose usage errors
// are the monitoring plugins' UNKNOWN (3).
bool commandLineIsCheck(int argc, char **argv);

// The usage text with the exit codes, written to standard output.
void printHelp(void);

// The commands, each in a file of its own (verb_*.cpp, monitoring_check.cpp); each returns the
// process exit code.
int runStatus(void);
int runList(void);
int runDial(void);
int runHangup(void);
int runIsUp(void);
int runWake(void);
int runWatch(void);
int runCheck(void);
int runUsage(void);
int runHistory(void);

// The commands by their words: adding one is its value of CtlCommand, its row here
// (verb_table.cpp) and its procedure in a file of its own; options.cpp says which options go
// with it.
struct VerbRow {
    const char *word; // as typed: "status", "is-up"
    CtlCommand command;
    int (*run)(void);
};
extern const VerbRow VERB_TABLE[];
extern const int VERB_TABLE_SIZE;

// The row of the command word, or of the command; NULL when there is none.
const VerbRow *verbNamed(const char *word);
const VerbRow *verbOf(CtlCommand command);
// check's line for a failure before it could ask: "LINKLAMP UNKNOWN: problem", the problem
// written as the status text (no '|', controls as '?'). Returns CHECK_UNKNOWN.
int printCheckUnknown(const char *problem);
