// linklampctl/console_win32.cpp: Ctrl-C, sleep and clock of the client on Windows.
//
// The console control handler runs on a thread of its own: it sets the flag and an event that
// ends the main thread's sleep, and tells the system the event was handled.
#include "linklampctl/console.h"

#include <windows.h>

static volatile LONG interrupted = 0;
static HANDLE interruptEvent = NULL; // manual reset, set by the handler

static BOOL WINAPI onControl(DWORD kind) {
    if (kind != CTRL_C_EVENT && kind != CTRL_BREAK_EVENT && kind != CTRL_CLOSE_EVENT)
        return FALSE;
    InterlockedExchange(&interrupted, 1);
    if (interruptEvent != NULL)
        SetEvent(interruptEvent);
    return TRUE;
}

void consoleCatchInterrupt(void) {
    interruptEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
    SetConsoleCtrlHandler(onControl, TRUE);
}

bool consoleInterrupted(void) {
    return InterlockedCompareExchange(&interrupted, 0, 0) != 0;
}

uint32_t consoleMilliseconds(void) {
    return (uint32_t)GetTickCount();
}

void consoleSleep(uint32_t ms) {
    if (consoleInterrupted())
        return;
    if (interruptEvent != NULL)
        WaitForSingleObject(interruptEvent, ms);
    else
        Sleep(ms);
}
