// ui/poller_effects_win32.cpp: the poller's effects, handed to the window thread by posted
// messages.
//
// The poller never waits for the window thread: each effect on a control is posted to the status
// window with a heap copy of its text, and the window thread applies it in the order posted. Only
// the tray call is made on the poller thread itself, under stateLock.
#include "net/poller_effects.h"

#include <stdlib.h>
#include <string.h>

#include "app/monitor_state.h"
#include "app/tray_record.h"
#include "ui/ui.h"

// Posts message with text (length bytes, or none when text is null) to the status window. The
// copy belongs to the window thread once posted; it is freed here when the post fails.
static void postEffect(UINT message, const char *text, size_t length) {
    HWND window = (HWND)monitor.window;
    if (window == NULL)
        return;
    char *copy = NULL;
    if (text != NULL) {
        copy = (char *)malloc(length + 1);
        if (copy == NULL)
            return; // no memory: the effect is dropped rather than waited for
        memcpy(copy, text, length);
        copy[length] = '\0';
    }
    if (!PostMessageA(window, message, 0, (LPARAM)copy))
        free(copy);
}

void effectSetStatusLine(const char *text) {
    postEffect(MSG_POLLER_SET_STATUS, text, strnlen(text, STATUS_TEXT_SIZE - 1));
}

void effectClearList(void) {
    postEffect(MSG_POLLER_CLEAR_LIST, NULL, 0);
}

void effectAddListEntry(const char *entry, unsigned length) {
    postEffect(MSG_POLLER_ADD_ENTRY, entry, length);
}

void effectDisableDialHangup(void) {
    postEffect(MSG_POLLER_DISABLE_BUTTONS, NULL, 0);
}

void effectSetTrayTip(const char *tip) {
    (void)traySetTip(tip);
}

void effectSetTrayPicture(const char *iconName, const char *tip) {
    (void)traySetPicture(iconName, tip);
}

// Set while the list does not repaint: from a clear until the last list message queued behind
// it, so that a rebuild paints once instead of once per entry. Window thread only.
static bool listPaintingHeld;
static_assert(MSG_POLLER_ADD_ENTRY == MSG_POLLER_CLEAR_LIST + 1, "the list messages' range");

// Lets the list paint again once no list message of the poller waits in the queue.
static void releaseListPainting(HWND dialog) {
    MSG next;
    if (!listPaintingHeld ||
        PeekMessageA(&next, dialog, MSG_POLLER_CLEAR_LIST, MSG_POLLER_ADD_ENTRY, PM_NOREMOVE))
        return;
    HWND list = GetDlgItem(dialog, ID_CONNECTION_LIST);
    SendMessageA(list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list, NULL, TRUE);
    listPaintingHeld = false;
}

INT_PTR applyPollerEffect(HWND dialog, UINT message, LPARAM lParam) {
    char *text = (char *)lParam;
    switch (message) {
    case MSG_POLLER_SET_STATUS:
        if (text != NULL)
            setStatusLine(dialog, text);
        break;
    case MSG_POLLER_CLEAR_LIST:
        if (!listPaintingHeld) {
            SendDlgItemMessageA(dialog, ID_CONNECTION_LIST, WM_SETREDRAW, FALSE, 0);
            listPaintingHeld = true;
        }
        SendDlgItemMessageA(dialog, ID_CONNECTION_LIST, LB_RESETCONTENT, 0, 0);
        break;
    case MSG_POLLER_ADD_ENTRY:
        if (text != NULL)
            SendDlgItemMessageA(dialog, ID_CONNECTION_LIST, LB_ADDSTRING, 0, (LPARAM)text);
        break;
    case MSG_POLLER_DISABLE_BUTTONS:
        EnableWindow((HWND)monitor.dialButton, FALSE);
        EnableWindow((HWND)monitor.hangupButton, FALSE);
        break;
    default:
        break;
    }
    free(text);
    releaseListPainting(dialog);
    return TRUE;
}
