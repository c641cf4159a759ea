// linklampctl/main.cpp: entry of linklampctl, the LinkLamp command-line client.
#include <stdio.h>

#include "app/diag.h"
#include "linklampctl/console.h"
#include "linklampctl/ctl.h"
#include "linklampctl/report.h"
#include "net/sockio.h"

// Runs one command per process and turns its result into the exit code. Arguments are parsed
// first, so a run they already settle ends before the socket library starts. Otherwise the command
// runs between socket startup and cleanup, and finishOutput has the last say on the code.
const char DIAG_PROGRAM[] = "linklampctl";

int main(int argc, char **argv) {
    consoleStart();
    int code = parseArguments(argc, argv);
    bool check = commandLineIsCheck(argc, argv);
    if (code >= 0) {
        // A monitoring scheduler shows standard output: check says UNKNOWN there too.
        if (check && code != CTL_OK)
            (void)printCheckUnknown(usageProblem());
        code = finishOutput(code);
        return check && code != CTL_OK ? CHECK_UNKNOWN : code;
    }
    if (socketLibraryStartup() != 0) {
        fprintf(stderr, "linklampctl: could not send: WINSOCK startup error\n");
        if (check)
            (void)printCheckUnknown("could not send: WINSOCK startup error");
        code = finishOutput(check ? (int)CHECK_UNKNOWN : (int)CTL_NOT_SENT);
        return check ? (int)CHECK_UNKNOWN : code;
    }
    const VerbRow *verb = verbOf(ctl.command);
    code = verb != NULL ? verb->run() : (int)CTL_USAGE;
    (void)socketLibraryCleanup();
    code = finishOutput(code);
    if (ctl.command == CMD_CHECK && code == CTL_OUTPUT)
        code = CHECK_UNKNOWN;
    return code;
}
