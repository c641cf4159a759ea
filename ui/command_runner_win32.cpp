// ui/command_runner_win32.cpp: starts the program typed into the command field.
#include <string.h>

#include "app/monitor_state.h"
#include "ui/ui.h"

enum { COMMAND_TEXT_SIZE = 256 }; // the command field: 255 characters

// Normal priority and no console at all, even for a console program.
static const DWORD RUN_CREATION_FLAGS = NORMAL_PRIORITY_CLASS | DETACHED_PROCESS;
static_assert(NORMAL_PRIORITY_CLASS + DETACHED_PROCESS == 0x28, "creation flags");

int runProgram(char *commandLine) {
    STARTUPINFOA startup;
    GetStartupInfoA(&startup);
    startup.cb = sizeof startup;
    startup.dwFlags |= STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOW;
    // Passed-on standard handles would have to be inheritable, and the reserved fields belong
    // to the C runtime of this process; the new process gets neither.
    if (startup.dwFlags & STARTF_USESTDHANDLES) {
        startup.dwFlags &= ~(DWORD)STARTF_USESTDHANDLES;
        startup.hStdInput = NULL;
        startup.hStdOutput = NULL;
        startup.hStdError = NULL;
    }
    startup.lpReserved = NULL;
    startup.cbReserved2 = 0;
    startup.lpReserved2 = NULL;
    // Started from a shortcut, this process's title is the path of the .lnk, and the flags say
    // so (or name an AppUserModelID, or a hot key held in hStdInput): that identity is this
    // program's, not the started one's. The title must be NULL for a process that creates no
    // console of its own, as a detached one does not.
    startup.lpTitle = NULL;
    if (startup.dwFlags & STARTF_USEHOTKEY)
        startup.hStdInput = NULL;
    startup.dwFlags &= ~(DWORD)(STARTF_TITLEISLINKNAME | STARTF_USEHOTKEY | STARTF_TITLEISAPPID);

    PROCESS_INFORMATION process;
    if (!CreateProcessA(NULL, commandLine, NULL, NULL, FALSE, RUN_CREATION_FLAGS, NULL, NULL,
                        &startup, &process))
        return (int)GetLastError();
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}

bool runCommandField(HWND dialog) {
    char command[COMMAND_TEXT_SIZE];
    command[0] = '\0';
    GetDlgItemTextA(dialog, ID_COMMAND_FIELD, command, sizeof command);
    if (command[0] == '\0' || command[0] == '#')
        return false;
    // The started program gets a copy, so that the text reported is the one typed.
    char commandLine[COMMAND_TEXT_SIZE];
    memcpy(commandLine, command, sizeof commandLine);
    int result = runProgram(commandLine);
    char text[STATUS_TEXT_SIZE];
    formatStatusText(text, "Exec %s returned %d", command, result);
    setStatusLine(dialog, text);
    SetDlgItemTextA(dialog, ID_COMMAND_FIELD, "");
    return true;
}
