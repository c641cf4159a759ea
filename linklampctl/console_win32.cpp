// linklampctl/console_win32.cpp: the client's Ctrl-C, waits and clock on Windows.
//
// The console control handler runs on a thread of its own: it sets the flag and an event that
// ends the main thread's sleep, and tells the system the event was handled. A wait for a socket
// is a Winsock 1.1 select, which cannot wait for an event: it waits in slices of 50 ms and looks
// at the flag between them.
#include "linklampctl/console.h"

#include <winsock.h>

#include <windows.h>

enum { SELECT_SLICE_MS = 50 };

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

void consoleStart(void) {
    // The C runtime fails writes to a standard handle that is not there; nothing to hold.
}

void consoleCatchInterrupt(void) {
    interruptEvent = CreateEventA(NULL, TRUE, FALSE, NULL);
    SetConsoleCtrlHandler(onControl, TRUE);
}

bool consoleInterrupted(void) {
    return InterlockedCompareExchange(&interrupted, 0, 0) != 0;
}

void consoleWatchOutput(void) {
    // A reader that has gone is seen only when a write fails.
}

bool consoleOutputGone(void) {
    return false;
}

uint32_t consoleMilliseconds(void) {
    return (uint32_t)GetTickCount();
}

ConsoleWake consoleWait(Socket socket, uint32_t ms) {
    if (socket == NO_SOCKET) {
        if (consoleInterrupted())
            return CONSOLE_INTERRUPTED;
        if (interruptEvent != NULL)
            WaitForSingleObject(interruptEvent, ms);
        else
            Sleep(ms);
        return consoleInterrupted() ? CONSOLE_INTERRUPTED : CONSOLE_TIME_UP;
    }
    uint32_t start = consoleMilliseconds();
    for (;;) {
        if (consoleInterrupted())
            return CONSOLE_INTERRUPTED;
        uint32_t elapsed = consoleMilliseconds() - start;
        if (elapsed >= ms)
            return CONSOLE_TIME_UP;
        uint32_t left = ms - elapsed;
        uint32_t slice = left < (uint32_t)SELECT_SLICE_MS ? left : (uint32_t)SELECT_SLICE_MS;
        // A refusal (an ICMP port unreachable) is reported as readable or as an exception.
        fd_set readable, failed;
        FD_ZERO(&readable);
        FD_ZERO(&failed);
        FD_SET((SOCKET)socket, &readable);
        FD_SET((SOCKET)socket, &failed);
        struct timeval wait;
        wait.tv_sec = 0;
        wait.tv_usec = (long)slice * 1000;
        int ready = select(0, &readable, NULL, &failed, &wait);
        if (ready == SOCKET_ERROR)
            return CONSOLE_READABLE; // the receive reports the error
        if (ready > 0)
            return CONSOLE_READABLE;
    }
}

void consoleSleep(uint32_t ms) {
    (void)consoleWait(NO_SOCKET, ms);
}

const char *consoleDefaultGateway(void) {
    return NULL;
}

const char *consoleHelpWord(void) {
    return "/?";
}

bool consoleConvertsNames(void) {
    return false;
}
