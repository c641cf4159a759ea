// ui/tray_menu_win32.cpp: the tray icon's mouse actions and its Exit / Show / Wake menu.
#include "app/monitor_state.h"
#include "app/tray_record.h"
#include "net/wake_on_lan.h"
#include "ui/ui.h"

enum {
    MENU_EXIT = 1,
    MENU_SEPARATOR = 2,
    MENU_SHOW = 3,
    MENU_WAKE = 4,
    MENU_ABOVE_CURSOR = 8 // pixels between the cursor and the menu's top edge
};

// Returns the command chosen, the menu's right edge at the cursor, its top edge above it.
static const UINT MENU_TRACK_FLAGS = TPM_RETURNCMD | TPM_NONOTIFY | TPM_VERTICAL | TPM_RIGHTALIGN;
static_assert(TPM_RETURNCMD + TPM_NONOTIFY + TPM_VERTICAL + TPM_RIGHTALIGN == 0x1C8,
              "tray menu flags");

// Sets the status line to the text of the state the tray shows (window thread).
static void showTrayStateText(HWND dialog) {
    char text[STATUS_TEXT_SIZE];
    switch (monitor.trayState) {
    case TRAY_OFF:
        copyText(text, sizeof text, "Disconnected");
        break;
    case TRAY_ON:
        copyText(text, sizeof text, "Connected");
        break;
    case TRAY_BUSY:
        copyText(text, sizeof text, "Busy");
        break;
    default:
        // gateway is written only on this thread, so it can be read here without the lock.
        if (monitor.gateway[0] == '\0')
            copyText(text, sizeof text, "Please specify a gateway");
        else
            formatStatusText(text, "No response from %s", monitor.gateway);
        break;
    }
    setStatusLine(dialog, text);
}

// Once the menu ended without showing the window (nothing chosen, or Wake): the hidden window
// made the foreground window for the menu must not keep the keyboard, or Escape typed next would
// end the program, Enter run the command field unseen and typing edit the gateway field. The
// focus goes back to the notification area (NIM_SETFOCUS, as the shell asks of an icon whose
// menu is done); when the hidden window is still the foreground window after that, the taskbar
// is made the foreground window.
static void returnKeyboardToTheTaskbar(HWND dialog) {
    (void)trayReturnFocus();
    if (GetForegroundWindow() != dialog)
        return;
    HWND taskbar = FindWindowA("Shell_TrayWnd", NULL);
    if (taskbar != NULL)
        SetForegroundWindow(taskbar);
}

// The left button while the window is hidden: a new pop-up menu at the cursor, and its choice.
static void openTrayMenu(HWND dialog) {
    // The menu closes on a click elsewhere only when its owner is the foreground window.
    SetForegroundWindow(dialog);
    HMENU menu = CreatePopupMenu();
    if (menu == NULL)
        return;
    monitor.trayMenu = menu;
    AppendMenuA(menu, MF_STRING, MENU_EXIT, "Exit");
    AppendMenuA(menu, MF_SEPARATOR, MENU_SEPARATOR, NULL);
    AppendMenuA(menu, MF_STRING, MENU_SHOW, "Show");
    AppendMenuA(menu, MF_STRING | (monitor.macValid ? 0 : MF_GRAYED), MENU_WAKE, "Wake");

    POINT cursor = {0, 0};
    GetCursorPos(&cursor);
    UINT chosen = (UINT)TrackPopupMenuEx(menu, MENU_TRACK_FLAGS, cursor.x,
                                         cursor.y - MENU_ABOVE_CURSOR, dialog, NULL);
    // The owner must get a message once tracking ended, or the menu may fail to close the next
    // time it is opened (TrackPopupMenu's documentation asks for this posted WM_NULL).
    PostMessageA(dialog, WM_NULL, 0, 0);
    // The menu is destroyed once tracking ends, whatever was chosen, Exit included: EndDialog
    // only ends the dialog later, and no choice needs the menu any more.
    DestroyMenu(menu);
    monitor.trayMenu = NULL;
    switch (chosen) {
    case MENU_EXIT:
        endStatusWindow(dialog);
        break;
    case MENU_SHOW:
        showStatusWindow(dialog, SW_SHOWNORMAL);
        break;
    case MENU_WAKE:
        (void)sendMagicPacket(monitor.mac);
        break;
    default:
        break;
    }
    if (chosen != MENU_EXIT && !monitor.windowVisible)
        returnKeyboardToTheTaskbar(dialog);
}

INT_PTR trayNotification(HWND dialog, LPARAM mouseMessage) {
    switch (mouseMessage) {
    case WM_LBUTTONDBLCLK:
        (void)sendMagicPacket(monitor.mac); // whatever macValid says
        return FALSE;
    case WM_RBUTTONUP:
        showTrayStateText(dialog);
        if (!monitor.windowVisible) {
            SetForegroundWindow(dialog);
            showStatusWindow(dialog, SW_RESTORE);
        } else {
            hideStatusWindow(dialog);
        }
        return TRUE;
    case WM_LBUTTONDOWN:
        if (monitor.windowVisible)
            hideStatusWindow(dialog);
        else
            openTrayMenu(dialog);
        return TRUE;
    default:
        return TRUE;
    }
}
