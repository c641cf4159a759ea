// app/tray_call_win32.cpp: the notification area call itself, Shell_NotifyIconA. In a file of its
// own so that the tests can link one whose first adds fail, as they do while Explorer starts.
#include "app/tray_record.h"

BOOL trayShellCall(DWORD operation, NOTIFYICONDATAA *record) {
    return Shell_NotifyIconA(operation, record);
}
