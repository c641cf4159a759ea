// app/winmain_win32.cpp: the program entry: single-instance test, start-up, the window, shutdown.
#include <string.h>
#include <windows.h>

#include "app/diag.h"
#include "app/monitor_state.h"
#include "app/tray_record.h"
#include "net/sockio.h"
#include "ui/ui.h"

enum { EXIT_NORMAL = 0, EXIT_ALREADY_RUNNING = 1 };

// How long shutdown waits for the shell to answer the tray icon's removal: long enough for the
// request to reach the shell, short enough that the process ends at once after Exit.
static const DWORD TRAY_REMOVAL_ANSWER_MS = 200;

// The process's command line after the program name (quoted or not) and every blank or control
// character that follows it.
static const char *commandLineArguments(void) {
    const unsigned char *p = (const unsigned char *)GetCommandLineA();
    if (*p == '"') {
        p++;
        while (*p != '\0' && *p != '"')
            p++;
        if (*p == '"')
            p++;
    } else {
        while (*p > ' ')
            p++;
    }
    while (*p != '\0' && *p <= ' ')
        p++;
    return (const char *)p;
}

// Registers the class the status dialog runs under, whose name the single-instance test looks
// for. Returns 0, or -1 when registration failed.
static int registerWindowClass(HINSTANCE instance) {
    WNDCLASSA windowClass;
    memset(&windowClass, 0, sizeof windowClass);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = DefDlgProcA;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = DLGWINDOWEXTRA;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconA(instance, ICON1_LINKLAMP);
    windowClass.hCursor = LoadCursorA(NULL, IDC_ARROW);
    windowClass.hbrBackground = (HBRUSH)(INT_PTR)9;
    windowClass.lpszMenuName = NULL;
    windowClass.lpszClassName = STATUS_WINDOW_CLASS;
    return RegisterClassA(&windowClass) != 0 ? 0 : -1;
}

// Returns 1 when another instance runs, otherwise 0 once the status window has ended. The
// command line is taken from GetCommandLineA; the other parameters are not used.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand) {
    (void)previous;
    (void)commandLine;
    (void)showCommand;
    if (FindWindowA(STATUS_WINDOW_CLASS, NULL) != NULL)
        return EXIT_ALREADY_RUNNING;
    monitor.instance = instance;
    if (socketLibraryStartup() != 0) {
        showMessage("WINSOCK startup error");
        return EXIT_NORMAL;
    }
    if (monitorStartup() != 0) {
        // The message was shown; the program ends as after a failed socket start-up, before
        // anything else exists.
        (void)socketLibraryCleanup();
        return EXIT_NORMAL;
    }
    (void)parseCommandLine(commandLineArguments()); // start-up goes on in any case
    (void)registerWindowClass(instance);

    INT_PTR result = DialogBoxParamA(instance, "DUN", NULL, statusDialogProc, 0);
    // The quit message the window posted when it was destroyed would close the message boxes
    // below as soon as they open.
    MSG quit;
    (void)PeekMessageA(&quit, NULL, WM_QUIT, WM_QUIT, PM_REMOVE);
    if (result == -1 || result == 0)
        showMessage("FATAL ERROR: unable to create LINKLAMP dialog\n");

    // The poller is neither stopped nor awaited: it ends with the process.
    if (monitor.pollerThread != NULL) {
        threadRelease(monitor.pollerThread);
        monitor.pollerThread = NULL;
    }
    (void)trayDeleteAtShutdown(TRAY_REMOVAL_ANSWER_MS);
    if (socketLibraryCleanup() != 0)
        showMessage("WINSOCK cleanup error");
    return EXIT_NORMAL;
}
