// linklampctl/verb_table.cpp: the command words and the procedures that carry them out.
#include <string.h>

#include "linklampctl/ctl.h"

const VerbRow VERB_TABLE[] = {
    {"status", CMD_STATUS, runStatus}, {"list", CMD_LIST, runList},
    {"dial", CMD_DIAL, runDial},       {"hangup", CMD_HANGUP, runHangup},
    {"is-up", CMD_IS_UP, runIsUp},     {"check", CMD_CHECK, runCheck},
    {"wake", CMD_WAKE, runWake},       {"watch", CMD_WATCH, runWatch},
    {"usage", CMD_USAGE, runUsage},    {"history", CMD_HISTORY, runHistory},
};
const int VERB_TABLE_SIZE = (int)(sizeof VERB_TABLE / sizeof VERB_TABLE[0]);

const VerbRow *verbNamed(const char *word) {
    for (const VerbRow &row : VERB_TABLE)
        if (strcmp(word, row.word) == 0)
            return &row;
    return NULL;
}

const VerbRow *verbOf(CtlCommand command) {
    for (const VerbRow &row : VERB_TABLE)
        if (row.command == command)
            return &row;
    return NULL;
}
