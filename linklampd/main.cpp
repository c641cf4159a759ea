// linklampd/main.cpp: entry of linklampd, the gateway status service, and of its test mode.
#include <stdio.h>
#include <string.h>

#include "linklampd/test_script.h"

static const char USAGE[] =
    "usage: linklampd --test-script [--script FILE]\n"
    "\n"
    "--test-script  scripted test gateway for the LinkLamp test suites. Commands, one a line,\n"
    "               from FILE and then standard input:\n"
    "                 listen ADDR          serve ADDR:7 (prints \"ready ADDR\")\n"
    "                 set ADDR BEHAVIOUR   standing answer for requests to ADDR\n"
    "                 queue ADDR BEHAVIOUR one-shot answer used before the standing one\n"
    "                 clear ADDR           drop the queued answers\n"
    "                 quit\n"
    "               BEHAVIOUR: silence | empty | echo | oversize N | reply TEXT (C escapes)\n"
    "               Events: \"request ADDR SECONDS HEX\", \"replied ADDR LENGTH\", \"error "
    "TEXT\".\n";

int main(int argc, char **argv) {
    const char *script = NULL;
    bool testScript = false;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--test-script") == 0) {
            testScript = true;
        } else if (strcmp(argv[i], "--script") == 0 && i + 1 < argc) {
            script = argv[++i];
        } else if (strcmp(argv[i], "--help") == 0) {
            fputs(USAGE, stdout);
            return 0;
        } else {
            fprintf(stderr, "linklampd: unknown argument %s\n%s", argv[i], USAGE);
            return 2;
        }
    }
    if (!testScript) {
        fputs(USAGE, stderr);
        return 2;
    }
    return runTestScript(script);
}
