// app/thread_wait_win32.cpp: the window thread's wait for another thread, which keeps handling
// the window thread's messages meanwhile (MsgWaitForMultipleObjects).
#include "app/platform.h"

#include <windows.h>

#include "app/monitor_state.h"

// Waiting with INFINITE would leave the window "(Not Responding)", the tray dead and a sign-out
// stalled for as long as the poller sits in a name look-up or in its host-entry message box,
// which has no owner and may stay behind other windows. So the wait goes on handling messages,
// through the status window's dialog handling (Enter, Escape, Tab) as its own message loop does.
int threadWaitAnswering(ThreadHandle thread, const bool *giveUp) {
    HANDLE handle = reinterpret_cast<HANDLE>(thread);
    for (;;) {
        if (*giveUp)
            return WAIT_GAVE_UP;
        // Every message waiting is handled before each wait, the first included:
        // MsgWaitForMultipleObjects wakes only for messages that came since the queue was last
        // looked at, so one already there when the wait began (a tray click posted right after
        // the OK that restarts the poller) would lie unhandled until some later message came.
        MSG message;
        while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                // Meant for the message loop outside this wait: put back, and stop waiting.
                PostQuitMessage((int)message.wParam);
                return WAIT_GAVE_UP;
            }
            HWND dialog = (HWND)monitor.window;
            if (dialog == NULL || !IsDialogMessageA(dialog, &message)) {
                TranslateMessage(&message);
                DispatchMessageA(&message);
            }
            if (*giveUp)
                return WAIT_GAVE_UP;
        }
        DWORD woken = MsgWaitForMultipleObjects(1, &handle, FALSE, INFINITE, QS_ALLINPUT);
        if (woken == WAIT_OBJECT_0)
            return WAIT_TAKEN;
        if (woken != WAIT_OBJECT_0 + 1)
            return WAIT_ERROR;
    }
}
