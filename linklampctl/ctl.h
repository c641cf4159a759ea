// linklampctl/ctl.h: the command-line client's one state record, its exit codes and commands.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Exit codes, the same on every platform.
enum CtlExit {
    CTL_OK = 0,           // connected, or the request answered / done
    CTL_DOWN = 1,         // disconnected, or the waited-for change did not happen
    CTL_BUSY = 2,         // busy, or --wait ran out
    CTL_NO_ANSWER = 3,    // no answer from the gateway
    CTL_UNKNOWN_NAME = 4, // the name is not in the gateway's list
    CTL_USAGE = 64        // bad option, bad MAC, bad name, no gateway
};

enum CtlCommand {
    CMD_NONE = 0,
    CMD_STATUS,
    CMD_LIST,
    CMD_DIAL,
    CMD_HANGUP,
    CMD_WAKE,
    CMD_WATCH,
    CMD_HELP,
    CMD_VERSION
};

enum {
    CTL_HOST_SIZE = 256,       // a host name or dotted address and its NUL
    CTL_MAC_TEXT_SIZE = 256,   // the MAC address as typed and its NUL
    CTL_NAME_MAX = 254,        // bytes of a connection name the client sends
    CTL_WAIT_DEFAULT = 60,     // seconds of --wait without a value
    CTL_WAIT_MAX = 86400,      // the longest --wait
    CTL_WAIT_UP_DEFAULT = 120, // seconds of --wait-up without a value
    CTL_UP_PROBE_MS = 1000     // --wait-up: one TCP connection try a second at most
};

// Who writes what: parseArguments fills every field once, before anything is sent; the commands
// only read them.
struct CtlState {
    CtlCommand command;
    char gateway[CTL_HOST_SIZE];     // from -g, else LINKLAMP_GATEWAY
    bool json;                       // --json: one JSON object a line
    char name[CTL_NAME_MAX + 1];     // dial / hang-up: the name as typed (spaces as spaces)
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
};

extern CtlState ctl;

// Reads the command line into ctl. Returns -1 when the command can run, or an exit code:
// CTL_OK after --help or --version (printed), CTL_USAGE after a message on standard error.
// Nothing is sent before this has accepted the whole command line.
int parseArguments(int argc, char **argv);

// The usage text with the exit codes, written to standard output.
void printHelp(void);

// The commands; each returns the process exit code.
int runStatus(void);
int runList(void);
int runDialOrHangup(bool dial);
int runWake(void);
int runWatch(void);
