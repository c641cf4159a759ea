// ui/status_window_win32.cpp: the status window: initialisation, OK, Exit, the list and buttons.
#include <string.h>

#include "app/monitor_state.h"
#include "app/tray_record.h"
#include "net/exchange.h"
#include "net/poller.h"
#include "net/wake_on_lan.h"
#include "ui/ui.h"

enum {
    LIST_HORIZONTAL_EXTENT = 1024, // pixels the connection list scrolls over
    MAC_FIELD_LENGTH = 17,         // "xx-xx-xx-xx-xx-xx"
    TRAY_RETRY_TIMER = 1,          // the window's timer that adds the icon again after a failure
    TRAY_RETRY_MS = 2000
};

// Set while the window has hidden itself and must not be shown by anyone but the user (the
// dialog manager shows an invisible modal dialog the first time its queue runs empty, which
// would undo the start in the tray). Window thread only.
static bool holdHidden;

// Set when an OK came while OK's restart waited for the old poller: it is carried out once that
// OK has finished, never inside it, so that at most one poller exists. Window thread only.
static bool okDeferred;

// The notification area's "TaskbarCreated" message, 0 when it could not be registered.
static UINT taskbarCreatedMessage;

void setStatusLine(HWND dialog, const char *text) {
    SetDlgItemTextA(dialog, ID_STATUS_LINE, text);
}

void showStatusWindow(HWND dialog, int showCommand) {
    holdHidden = false;
    monitor.windowVisible = true;
    ShowWindow(dialog, showCommand);
}

void hideStatusWindow(HWND dialog) {
    holdHidden = true;
    ShowWindow(dialog, SW_HIDE);
    monitor.windowVisible = false;
}

// Disables the Dial button, then the Hangup button (window thread).
static void disableDialHangup(void) {
    EnableWindow((HWND)monitor.dialButton, FALSE);
    EnableWindow((HWND)monitor.hangupButton, FALSE);
}

int centerWindow(HWND window) {
    RECT own;
    RECT desktop;
    if (!GetWindowRect(window, &own) || !GetWindowRect(GetDesktopWindow(), &desktop))
        return -1;
    int width = own.right - own.left;
    int height = own.bottom - own.top;
    SetWindowPos(window, HWND_TOP, desktop.right / 2 - width / 2, desktop.bottom / 2 - height / 2,
                 0, 0, SWP_NOSIZE);
    return 0;
}

// Adds the icon again with its current picture and tip after an add failed (window thread).
// Started at log-on, the program adds its icon while Explorer is still starting; the add then
// often fails (the shell's call times out), and no "TaskbarCreated" follows, since the
// notification area already exists: without a retry the user would have no icon and no window.
// So a failed add starts the window's timer, which tries every 2 s until the icon is there.
static void trayRetryTick(HWND dialog) {
    if (trayAddRetry())
        KillTimer(dialog, TRAY_RETRY_TIMER);
}

// Starts the retry timer when an add did not take the icon (window thread).
static void retryUnlessAdded(HWND dialog, BOOL added) {
    if (!added)
        (void)SetTimer(dialog, TRAY_RETRY_TIMER, TRAY_RETRY_MS, NULL);
}

// WM_INITDIALOG: handles, the tray icon, placement, the fields from the command line, and the
// posted OK when a gateway is known. Returns TRUE.
static INT_PTR initialise(HWND dialog) {
    monitor.window = dialog;
    monitor.hangupButton = GetDlgItem(dialog, ID_HANGUP_BUTTON);
    monitor.dialButton = GetDlgItem(dialog, ID_DIAL_BUTTON);
    monitor.gatewayField = GetDlgItem(dialog, ID_GATEWAY_FIELD);
    SendDlgItemMessageA(dialog, ID_CONNECTION_LIST, LB_SETHORIZONTALEXTENT, LIST_HORIZONTAL_EXTENT,
                        0);
    taskbarCreatedMessage = RegisterWindowMessageA("TaskbarCreated");
    retryUnlessAdded(dialog, trayAdd(dialog));
    (void)centerWindow(dialog);
    if (monitor.macText[0] != '\0')
        SetDlgItemTextA(dialog, ID_MAC_FIELD, monitor.macText);
    EnableWindow(GetDlgItem(dialog, ID_WAKE_BUTTON), monitor.macValid ? TRUE : FALSE);
    if (monitor.gateway[0] != '\0') {
        SetDlgItemTextA(dialog, ID_GATEWAY_FIELD, monitor.gateway);
        PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0);
        return TRUE;
    }
    SendDlgItemMessageA(dialog, ID_CONNECTION_LIST, LB_RESETCONTENT, 0, 0);
    setStatusLine(dialog, "Please specify a gateway address");
    monitor.windowVisible = true;
    return TRUE;
}

// OK's MAC step: takes at most 17 characters of the MAC field and judges them.
static void applyMacField(HWND dialog) {
    char text[MAC_FIELD_LENGTH + 1];
    text[0] = '\0';
    GetDlgItemTextA(dialog, ID_MAC_FIELD, text, sizeof text);
    copyText(monitor.macText, sizeof monitor.macText, text);
    size_t length = strlen(text);
    bool valid = length == MAC_FIELD_LENGTH && parseMacText(text) == 6;
    monitor.macValid = valid;
    if (valid || length == 0)
        SetDlgItemTextA(dialog, ID_MAC_HINT, "");
    else
        SetDlgItemTextA(dialog, ID_MAC_HINT, "<- Format xx-xx-xx-xx-xx-xx");
    EnableWindow(GetDlgItem(dialog, ID_WAKE_BUTTON), valid ? TRUE : FALSE);
}

void endStatusWindow(HWND dialog) {
    monitor.windowEnding = true;
    EndDialog(dialog, 1);
}

// OK (also Enter): the command field first, else the MAC and gateway settings. Returns TRUE, or
// FALSE when no poller runs afterwards.
static INT_PTR applySettings(HWND dialog) {
    // The restart's wait for the old poller keeps handling this window's messages, so a second
    // OK (Enter) can arrive during it; the first OK goes on, and posts one OK again when it has
    // restarted the poller, for all that came meanwhile.
    if (monitor.pollerRestarting) {
        okDeferred = true;
        return TRUE;
    }
    // Sent by another thread while this thread waits inside a notification-area call, which
    // holds stateLock: the restart's wait for the old poller, which may need that lock to end,
    // would never end. OK is done again once that call returned (a posted message is not handled
    // during it).
    if (monitor.windowTrayCalls > 0) {
        PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                     (LPARAM)GetDlgItem(dialog, IDOK));
        return TRUE;
    }
    if (runCommandField(dialog))
        return TRUE;
    applyMacField(dialog);

    // The field is read up to 255 characters, the whole capacity of gateway, not only the 15 of
    // a dotted address: a host name cut shorter would be polled as another host than the one
    // the field and the tip show.
    char gateway[GATEWAY_SIZE];
    gateway[0] = '\0';
    GetDlgItemTextA(dialog, ID_GATEWAY_FIELD, gateway, sizeof gateway);
    lockAcquire(monitor.stateLock);
    copyText(monitor.gateway, sizeof monitor.gateway, gateway);
    lockRelease(monitor.stateLock);
    if (gateway[0] != '\0') {
        // The old poller is stopped (the window answering meanwhile: the poller may sit in a
        // name look-up or its host-entry box), the tip set while none runs, a new one started.
        char tip[STATUS_TEXT_SIZE];
        formatStatusText(tip, "Dial-Up connection status for %s", gateway);
        if (restartPoller(pollerMain, tip) == RESTART_GAVE_UP)
            return TRUE; // Exit came meanwhile: the window is ending
        if (okDeferred) {
            okDeferred = false;
            PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                         (LPARAM)GetDlgItem(dialog, IDOK));
        }
    }

    if (monitor.pollerThread != NULL) {
        lockAcquire(monitor.stateLock);
        monitor.lastConnectionsText[0] = '\0';
        lockRelease(monitor.stateLock);
        hideStatusWindow(dialog);
        return TRUE;
    }
    setStatusLine(dialog, "No gateway specified");
    SetFocus((HWND)monitor.gatewayField);
    return FALSE;
}

// Any notification of the connection list: picks the selected connection and enables the one
// button that applies to it. Returns TRUE.
static INT_PTR listNotification(HWND dialog) {
    if (monitor.busyCount != 0)
        return TRUE;
    monitor.selectedConnection[0] = '\0';
    LRESULT index = SendDlgItemMessageA(dialog, ID_CONNECTION_LIST, LB_GETCURSEL, 0, 0);
    if (index == LB_ERR)
        return TRUE;
    // LB_GETTEXT writes the whole entry, so the buffer must hold the longest entry a reply can
    // carry; the name is then cut to 255 characters.
    char entry[CONNECTIONS_TEXT_SIZE];
    LRESULT length = SendDlgItemMessageA(dialog, ID_CONNECTION_LIST, LB_GETTEXTLEN, index, 0);
    if (length == LB_ERR || length >= (LRESULT)sizeof entry)
        return TRUE;
    if (SendDlgItemMessageA(dialog, ID_CONNECTION_LIST, LB_GETTEXT, index, (LPARAM)entry) == LB_ERR)
        return TRUE;
    bool active =
        takeConnectionName(entry, monitor.selectedConnection, sizeof monitor.selectedConnection);
    EnableWindow((HWND)monitor.dialButton, active ? FALSE : TRUE);
    EnableWindow((HWND)monitor.hangupButton, active ? TRUE : FALSE);
    return TRUE;
}

// Dial or Hangup: hands the request for the selected connection to the poller and wakes it.
// Returns TRUE.
static INT_PTR requestDialOrHangup(bool dial) {
    disableDialHangup();
    lockAcquire(monitor.stateLock);
    formatRequest(monitor.pendingCommand, sizeof monitor.pendingCommand,
                  dial ? NAMED_DIAL : NAMED_HANGUP, monitor.selectedConnection);
    lockRelease(monitor.stateLock);
    // Set before the wake, so that the busy reply to this very request finds it.
    monitor.dialing = dial;
    semaphoreRelease(monitor.wakeSemaphore);
    return TRUE;
}

// Wake: sends the magic packet and says so on the status line. Returns TRUE.
static INT_PTR wakeButton(HWND dialog) {
    disableDialHangup();
    (void)sendMagicPacket(monitor.mac);
    char text[STATUS_TEXT_SIZE];
    formatStatusText(text, "Magic Packet sent to %02X-%02X-%02X-%02X-%02X-%02X",
                     (unsigned)(monitor.mac[0] & 0xFF), (unsigned)(monitor.mac[1] & 0xFF),
                     (unsigned)(monitor.mac[2] & 0xFF), (unsigned)(monitor.mac[3] & 0xFF),
                     (unsigned)(monitor.mac[4] & 0xFF), (unsigned)(monitor.mac[5] & 0xFF));
    setStatusLine(dialog, text);
    return TRUE;
}

// WM_COMMAND by control id; the notification code is not looked at.
static INT_PTR command(HWND dialog, WORD id) {
    switch (id) {
    case IDOK:
        return applySettings(dialog);
    case IDCANCEL:
        endStatusWindow(dialog);
        return TRUE;
    case ID_CONNECTION_LIST:
        return listNotification(dialog);
    case ID_HANGUP_BUTTON:
        return requestDialOrHangup(false);
    case ID_DIAL_BUTTON:
        return requestDialOrHangup(true);
    case ID_WAKE_BUTTON:
        return wakeButton(dialog);
    default:
        return FALSE;
    }
}

INT_PTR CALLBACK statusDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        return initialise(dialog);
    case WM_COMMAND:
        return command(dialog, LOWORD(wParam));
    case WM_CLOSE:
        hideStatusWindow(dialog);
        return TRUE;
    case WM_DESTROY:
        PostQuitMessage(0);
        return FALSE;
    case WM_WINDOWPOSCHANGING:
        if (holdHidden) {
            // The change goes ahead without showing or activating the window.
            WINDOWPOS *position = (WINDOWPOS *)lParam;
            if (position->flags & SWP_SHOWWINDOW)
                position->flags = (position->flags & ~SWP_SHOWWINDOW) | SWP_NOACTIVATE;
        }
        return FALSE;
    case WM_TIMER:
        if (wParam != TRAY_RETRY_TIMER)
            return FALSE;
        trayRetryTick(dialog);
        return TRUE;
    case TRAY_CALLBACK_MESSAGE:
        return trayNotification(dialog, lParam);
    case MSG_POLLER_SET_STATUS:
    case MSG_POLLER_CLEAR_LIST:
    case MSG_POLLER_ADD_ENTRY:
    case MSG_POLLER_DISABLE_BUTTONS:
        return applyPollerEffect(dialog, message, lParam);
    default:
        if (taskbarCreatedMessage != 0 && message == taskbarCreatedMessage) {
            // The notification area restarted: the icon must be added again (and is retried
            // on the timer when that fails).
            retryUnlessAdded(dialog, trayAddAgain());
            return TRUE;
        }
        return FALSE;
    }
}
