// bench/bare_dialog.cpp: the idle benchmark's yardstick: a bare Win32 modal dialog, built from
// an in-memory template, that does nothing until it is closed.
//
// Usage: bare_dialog.exe   ends when its window is closed (Escape, the close box, WM_CLOSE).
#include <windows.h>

#include <string.h>

// The dialog's template: a caption and no controls, in the DLGTEMPLATE layout (menu, class and
// caption as UTF-16 strings after the header).
struct BareTemplate {
    DLGTEMPLATE header;
    WORD menu;
    WORD windowClass;
    WCHAR caption[12];
};

// The dialog procedure: nothing but the close.
static INT_PTR CALLBACK bareDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    (void)lParam;
    if (message == WM_INITDIALOG)
        return TRUE;
    if (message == WM_CLOSE || (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL)) {
        EndDialog(dialog, 0);
        return TRUE;
    }
    return FALSE;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand) {
    (void)previous;
    (void)commandLine;
    (void)showCommand;
    static BareTemplate dialogTemplate;
    memset(&dialogTemplate, 0, sizeof dialogTemplate);
    dialogTemplate.header.style = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_CENTER;
    dialogTemplate.header.cx = 226;
    dialogTemplate.header.cy = 132;
    memcpy(dialogTemplate.caption, L"Bare dialog", sizeof L"Bare dialog");
    DialogBoxIndirectParamW(instance, &dialogTemplate.header, NULL, bareDialogProc, 0);
    return 0;
}
