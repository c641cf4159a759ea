// tests/wine/driver/lldriver.cpp: drives a running linklamp.exe from outside, as a user would.
//
// The tests run it under Wine beside the program. It finds the status window by its class,
// reads and sets control texts, presses buttons, selects list entries with the notification
// a real selection sends, posts tray notifications, and finds and closes the program's message
// boxes. It also starts programs with an exact command line and reports their exit codes.
//
// Usage: lldriver.exe COMMAND [ARGS...]   one command, its answer on standard output
//        lldriver.exe --serve             one command a line from standard input, one answer
//                                         line each, until end of input or "quit"
//        lldriver.exe --stand-in MODE MS FILE
//                                         a stand-in for a running LinkLamp that an installer
//                                         must wait for, holding FILE open as a running program
//                                         holds its image (others can read it, not write or
//                                         delete it): MODE "lamp" has a status window that Exit
//                                         ends, and the process ends MS milliseconds after it;
//                                         "hung" has one that never answers Exit; "holder" has
//                                         none and holds FILE until it is killed; "held" on
//                                         standard output once FILE is held
// Answers are "ok ...", "none" or "err TEXT". Texts travel as lower-case hex of their bytes in
// the ANSI code page, in both directions, so that no byte is changed on the way.
//
// Every message to another process goes through SendMessageTimeout with a few seconds' limit:
// a program that hangs makes the command answer "err timeout" instead of hanging the test.
#include "tests/support/win32_kit.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const UINT SEND_LIMIT_MS = 4000;

// Answer buffer of the current command; printed and flushed by the command loop.
static char answer[65536];

// Formats the answer line (without line feed) of the current command.
__attribute__((format(printf, 1, 2))) static void reply(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(answer, sizeof answer, format, args);
    va_end(args);
}

// Appends bytes as lower-case hex to the answer.
static void appendHex(const char *bytes, int length) {
    (void)kitAppendHex(answer, sizeof answer, bytes, length);
}

// The status window, or NULL.
static HWND statusWindow(void) {
    return kitStatusWindow();
}

// Sends a message with the time limit; returns 0 and the result, or -1 when it timed out or failed.
static int sendLimited(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT *result,
                       BOOL wide) {
    return wide ? kitSend(window, message, wParam, lParam, result, SEND_LIMIT_MS, SMTO_NORMAL)
                : kitSendAnsi(window, message, wParam, lParam, result, SEND_LIMIT_MS, SMTO_NORMAL);
}

// Reads a window's text through the Unicode messages into ANSI bytes; returns the length or -1.
static int readWindowText(HWND window, char *bytes, int capacity) {
    return kitReadText(window, bytes, capacity, SEND_LIMIT_MS, SMTO_NORMAL);
}

// Finds the status window and one of its controls; answers and returns NULL when missing.
static HWND control(const char *idText, HWND *dialog) {
    HWND window = statusWindow();
    if (!window) {
        reply("err no status window");
        return NULL;
    }
    if (dialog)
        *dialog = window;
    HWND item = GetDlgItem(window, atoi(idText));
    if (!item)
        reply("err no control %s", idText);
    return item;
}

// Reads every entry of a list box into the answer ("ok COUNT hex,hex,..."). Returns 0, 1 when
// the list changed under the read (an entry was gone), -1 when the list did not answer.
static int readListItems(HWND list) {
    reply("ok ");
    return kitAppendListEntries(list, answer, sizeof answer, SEND_LIMIT_MS, SMTO_NORMAL);
}

// Looks for a visible top-level window whose caption is exactly the given text.
struct CaptionSearch {
    const char *caption;
    HWND found;
};

static BOOL CALLBACK matchCaption(HWND window, LPARAM data) {
    CaptionSearch *search = (CaptionSearch *)data;
    char caption[256];
    if (!IsWindowVisible(window))
        return TRUE;
    if (readWindowText(window, caption, sizeof caption) < 0)
        return TRUE;
    if (strcmp(caption, search->caption) == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

static HWND findCaption(const char *caption) {
    CaptionSearch search = {caption, NULL};
    EnumWindows(matchCaption, (LPARAM)&search);
    return search.found;
}

// The text of a message box: its static control (id 0xFFFF), or the first static child.
static BOOL CALLBACK firstStatic(HWND window, LPARAM data) {
    char name[64];
    GetClassNameA(window, name, sizeof name);
    if (lstrcmpiA(name, "Static") == 0 && GetDlgCtrlID(window) == 0xFFFF) {
        *(HWND *)data = window;
        return FALSE;
    }
    return TRUE;
}

// Posts a key press and release to the window that has the keyboard focus in the given window's
// thread (that window itself when none has), so that the thread's own message loop treats it as
// typed.
static void postKey(HWND dialog, UINT key) {
    GUITHREADINFO info;
    memset(&info, 0, sizeof info);
    info.cbSize = sizeof info;
    HWND target = dialog;
    DWORD thread = GetWindowThreadProcessId(dialog, NULL);
    if (GetGUIThreadInfo(thread, &info) && info.hwndFocus)
        target = info.hwndFocus;
    UINT scan = MapVirtualKeyA(key, 0);
    PostMessageA(target, WM_KEYDOWN, key, 1 | (scan << 16));
    PostMessageA(target, WM_KEYUP, key, 1 | (scan << 16) | 0xC0000000u);
}

// Programs started with "spawn": their process handles by Windows process id.
static const int MAX_CHILDREN = 64;
static HANDLE childHandles[MAX_CHILDREN];
static DWORD childIds[MAX_CHILDREN];

static HANDLE childHandle(const char *idText) {
    DWORD id = (DWORD)strtoul(idText, NULL, 10);
    for (int i = 0; i < MAX_CHILDREN; i++)
        if (childHandles[i] && childIds[i] == id)
            return childHandles[i];
    return OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE | PROCESS_TERMINATE, FALSE, id);
}

// Splits a command line into at most 8 words separated by single spaces.
static int splitWords(char *line, char **words, int capacity) {
    int count = 0;
    char *cursor = line;
    while (*cursor && count < capacity) {
        while (*cursor == ' ')
            cursor++;
        if (!*cursor)
            break;
        words[count++] = cursor;
        while (*cursor && *cursor != ' ')
            cursor++;
        if (*cursor)
            *cursor++ = 0;
    }
    return count;
}

// Runs one command given as words; leaves its answer in `answer`. Returns 1 for "quit".
static int runCommand(int count, char **words) {
    static char text[65536];
    answer[0] = 0;
    if (count == 0) {
        reply("err empty command");
        return 0;
    }
    const char *name = words[0];
    HWND dialog = NULL;
    HWND item = NULL;

    if (strcmp(name, "quit") == 0) {
        reply("ok");
        return 1;
    } else if (strcmp(name, "find") == 0) {
        HWND window = statusWindow();
        if (window) {
            DWORD pid = 0;
            GetWindowThreadProcessId(window, &pid);
            reply("ok %lx %lu", (unsigned long)(UINT_PTR)window, (unsigned long)pid);
        } else {
            reply("none");
        }
    } else if (strcmp(name, "visible") == 0) {
        HWND window = statusWindow();
        if (!window)
            reply("err no status window");
        else
            reply("ok %d", IsWindowVisible(window) ? 1 : 0);
    } else if (strcmp(name, "iconic") == 0) {
        HWND window = statusWindow();
        if (!window)
            reply("err no status window");
        else
            reply("ok %d", IsIconic(window) ? 1 : 0);
    } else if (strcmp(name, "rect") == 0) {
        HWND window = count > 1 ? (HWND)(UINT_PTR)strtoul(words[1], NULL, 16) : statusWindow();
        RECT box;
        if (!window || !GetWindowRect(window, &box))
            reply("err no window");
        else
            reply("ok %ld %ld %ld %ld", box.left, box.top, box.right, box.bottom);
    } else if (strcmp(name, "screen") == 0) {
        RECT box;
        GetWindowRect(GetDesktopWindow(), &box);
        reply("ok %ld %ld %ld %ld", box.left, box.top, box.right, box.bottom);
    } else if (strcmp(name, "gettext") == 0 && count == 2) {
        if ((item = control(words[1], NULL)) != NULL) {
            int length = readWindowText(item, text, sizeof text);
            if (length < 0) {
                reply("err timeout");
            } else {
                reply("ok ");
                appendHex(text, length);
            }
        }
    } else if (strcmp(name, "settext") == 0 && count >= 2) {
        if ((item = control(words[1], NULL)) != NULL) {
            int length = kitDecodeHex(count > 2 ? words[2] : "", text, sizeof text);
            if (length < 0)
                reply("err bad hex");
            else if (kitSetText(item, text, length, NULL, SEND_LIMIT_MS, SMTO_NORMAL) != 0)
                reply("err timeout");
            else
                reply("ok");
        }
    } else if (strcmp(name, "enabled") == 0 && count == 2) {
        if ((item = control(words[1], NULL)) != NULL)
            reply("ok %d", IsWindowEnabled(item) ? 1 : 0);
    } else if (strcmp(name, "click") == 0 && count == 2) {
        // A user's click: the button takes the focus and notifies its dialog.
        if ((item = control(words[1], NULL)) != NULL) {
            if (kitClick(item, SEND_LIMIT_MS, SMTO_NORMAL) != 0)
                reply("err timeout");
            else
                reply("ok");
        }
    } else if (strcmp(name, "command") == 0 && count == 2) {
        // The notification a click sends, posted to the dialog (also for controls it lacks).
        HWND window = statusWindow();
        int id = atoi(words[1]);
        if (!window) {
            reply("err no status window");
        } else {
            kitPostCommand(window, id);
            reply("ok");
        }
    } else if (strcmp(name, "command-tray") == 0 && count == 3) {
        // The command's notification and a tray notification right after it, both posted before
        // the window thread can have taken the first: both wait in its queue together.
        HWND window = statusWindow();
        if (!window) {
            reply("err no status window");
        } else {
            kitPostCommand(window, atoi(words[1]));
            kitPostTray(window, (UINT)strtoul(words[2], NULL, 0));
            reply("ok");
        }
    } else if (strcmp(name, "items") == 0 && count == 2) {
        if ((item = control(words[1], NULL)) != NULL) {
            // The program may rebuild the list while it is read: an entry that is gone (LB_ERR)
            // means the read starts again; only a message that gets no answer is a failure.
            int result = 1;
            for (int attempt = 0; attempt < 20 && result == 1; attempt++) {
                if (attempt > 0)
                    Sleep(25);
                result = readListItems(item);
            }
            if (result == 1)
                reply("err list kept changing");
            else if (result < 0)
                reply("err timeout");
        }
    } else if (strcmp(name, "cursel") == 0 && count == 2) {
        if ((item = control(words[1], NULL)) != NULL) {
            LRESULT selected = 0;
            if (sendLimited(item, LB_GETCURSEL, 0, 0, &selected, TRUE) != 0)
                reply("err timeout");
            else
                reply("ok %ld", (long)selected);
        }
    } else if (strcmp(name, "select") == 0 && count == 3) {
        // A real selection: the list changes its selection and tells its dialog.
        if ((item = control(words[1], &dialog)) != NULL) {
            int index = atoi(words[2]);
            int id = atoi(words[1]);
            if (sendLimited(item, LB_SETCURSEL, (WPARAM)index, 0, NULL, TRUE) != 0 ||
                sendLimited(dialog, WM_COMMAND, MAKEWPARAM(id, LBN_SELCHANGE), (LPARAM)item, NULL,
                            TRUE) != 0)
                reply("err timeout");
            else
                reply("ok");
        }
    } else if (strcmp(name, "notify") == 0 && count == 3) {
        // Any other list notification (LBN_SETFOCUS 4, LBN_KILLFOCUS 5, LBN_DBLCLK 2).
        if ((item = control(words[1], &dialog)) != NULL) {
            int id = atoi(words[1]);
            if (sendLimited(dialog, WM_COMMAND, MAKEWPARAM(id, atoi(words[2])), (LPARAM)item, NULL,
                            TRUE) != 0)
                reply("err timeout");
            else
                reply("ok");
        }
    } else if (strcmp(name, "tray") == 0 && count == 2) {
        // What the notification area posts for a mouse action on the icon.
        HWND window = statusWindow();
        if (!window) {
            reply("err no status window");
        } else {
            kitPostTray(window, (UINT)strtoul(words[1], NULL, 0));
            reply("ok");
        }
    } else if (strcmp(name, "post") == 0 && count == 4) {
        HWND window = statusWindow();
        if (!window) {
            reply("err no status window");
        } else {
            PostMessageA(window, (UINT)strtoul(words[1], NULL, 0),
                         (WPARAM)strtoul(words[2], NULL, 0), (LPARAM)strtoul(words[3], NULL, 0));
            reply("ok");
        }
    } else if (strcmp(name, "close") == 0) {
        HWND window = statusWindow();
        if (!window) {
            reply("err no status window");
        } else {
            PostMessageA(window, WM_CLOSE, 0, 0);
            reply("ok");
        }
    } else if (strcmp(name, "sysclose") == 0) {
        HWND window = statusWindow();
        if (!window) {
            reply("err no status window");
        } else {
            PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
            reply("ok");
        }
    } else if (strcmp(name, "minimize") == 0) {
        HWND window = statusWindow();
        if (!window) {
            reply("err no status window");
        } else {
            PostMessageA(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
            reply("ok");
        }
    } else if (strcmp(name, "taskbarcreated") == 0) {
        // What the notification area sends every window when it starts again.
        HWND window = statusWindow();
        UINT message = RegisterWindowMessageA("TaskbarCreated");
        if (!window)
            reply("err no status window");
        else if (sendLimited(window, message, 0, 0, NULL, FALSE) != 0)
            reply("err timeout");
        else
            reply("ok");
    } else if (strcmp(name, "key") == 0 && count == 2) {
        HWND window = statusWindow();
        if (!window) {
            reply("err no status window");
        } else {
            postKey(window, (UINT)strtoul(words[1], NULL, 0));
            reply("ok");
        }
    } else if (strcmp(name, "fgkey") == 0 && count == 2) {
        // A key press and release posted as typed into the foreground window: to the window
        // with the keyboard focus in its thread (the foreground window itself when none has).
        HWND foreground = GetForegroundWindow();
        if (!foreground) {
            reply("none");
        } else {
            postKey(foreground, (UINT)strtoul(words[1], NULL, 0));
            reply("ok %lx", (unsigned long)(UINT_PTR)foreground);
        }
    } else if (strcmp(name, "msgbox") == 0) {
        // The text of a message box captioned "LINKLAMP", if one is shown.
        HWND box = findCaption("LINKLAMP");
        HWND label = NULL;
        if (box)
            EnumChildWindows(box, firstStatic, (LPARAM)&label);
        if (!box) {
            reply("none");
        } else {
            int length = label ? readWindowText(label, text, sizeof text) : 0;
            reply("ok %lx ", (unsigned long)(UINT_PTR)box);
            appendHex(text, length < 0 ? 0 : length);
        }
    } else if (strcmp(name, "msgbox-close") == 0) {
        // Presses OK on the message box captioned "LINKLAMP".
        HWND box = findCaption("LINKLAMP");
        if (!box) {
            reply("none");
        } else {
            PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                         (LPARAM)GetDlgItem(box, IDOK));
            reply("ok");
        }
    } else if (strcmp(name, "menu") == 0) {
        // The shown pop-up menu window, if any, with its rectangle.
        HWND menu = kitShownMenu();
        RECT box;
        if (!menu || !GetWindowRect(menu, &box))
            reply("none");
        else
            reply("ok %lx %ld %ld %ld %ld", (unsigned long)(UINT_PTR)menu, box.left, box.top,
                  box.right, box.bottom);
    } else if (strcmp(name, "foreground") == 0) {
        HWND window = GetForegroundWindow();
        reply("ok %lx", (unsigned long)(UINT_PTR)window);
    } else if (strcmp(name, "cursor") == 0) {
        POINT point;
        GetCursorPos(&point);
        reply("ok %ld %ld", point.x, point.y);
    } else if (strcmp(name, "trayprobe") == 0 && count == 2) {
        // Whether the notification area still holds icon 1 of the given window: a modify
        // that changes nothing succeeds only for an icon that exists.
        reply("ok %d", kitTrayIconShown((HWND)(UINT_PTR)strtoul(words[1], NULL, 16)));
    } else if (strcmp(name, "tooltip") == 0) {
        // The text of the shown tooltip, as the notification area shows an icon's tip while
        // the pointer rests on it.
        HWND tip = NULL;
        while ((tip = FindWindowExA(NULL, tip, "tooltips_class32", NULL)) != NULL)
            if (IsWindowVisible(tip))
                break;
        int length = tip ? readWindowText(tip, text, sizeof text) : -1;
        if (length < 0) {
            reply("none");
        } else {
            reply("ok ");
            appendHex(text, length);
        }
    } else if (strcmp(name, "controls") == 0) {
        // The status window's style and caption, then its controls in their order (the tab
        // order): "id:class:style:text-hex" each, the style in hex.
        HWND window = statusWindow();
        if (!window) {
            reply("err no status window");
        } else {
            int length = readWindowText(window, text, sizeof text);
            reply("ok %lx ", (unsigned long)GetWindowLongA(window, GWL_STYLE));
            appendHex(text, length < 0 ? 0 : length);
            for (HWND child = GetWindow(window, GW_CHILD); child;
                 child = GetWindow(child, GW_HWNDNEXT)) {
                char className[64];
                GetClassNameA(child, className, sizeof className);
                size_t used = strlen(answer);
                snprintf(answer + used, sizeof answer - used,
                         " %d:%s:%lx:", (int)(short)GetDlgCtrlID(child), className,
                         (unsigned long)GetWindowLongA(child, GWL_STYLE));
                length = readWindowText(child, text, sizeof text);
                appendHex(text, length < 0 ? 0 : length);
            }
        }
    } else if (strcmp(name, "sendmsg") == 0 && count == 5) {
        // A message without pointers to a control; answers its result.
        if ((item = control(words[1], NULL)) != NULL) {
            LRESULT result = 0;
            if (sendLimited(item, (UINT)strtoul(words[2], NULL, 0),
                            (WPARAM)strtoul(words[3], NULL, 0), (LPARAM)strtoul(words[4], NULL, 0),
                            &result, TRUE) != 0)
                reply("err timeout");
            else
                reply("ok %ld", (long)result);
        }
    } else if (strcmp(name, "classinfo") == 0) {
        // The status window's class: style, class and window extra bytes.
        HWND window = statusWindow();
        if (!window)
            reply("err no status window");
        else
            reply("ok %lx %lu %lu", (unsigned long)GetClassLongA(window, GCL_STYLE),
                  (unsigned long)GetClassLongA(window, GCL_CBCLSEXTRA),
                  (unsigned long)GetClassLongA(window, GCL_CBWNDEXTRA));
    } else if (strcmp(name, "traydelete") == 0 && count == 2) {
        // Removes icon 1 of the given window, as a restarting notification area loses it.
        reply("ok %d", kitTrayIconDelete((HWND)(UINT_PTR)strtoul(words[1], NULL, 16)));
    } else if (strcmp(name, "focus") == 0) {
        // The control id of the window with the keyboard focus in the status window's thread
        // (0 when that is no child of the status window, -1 when none has it).
        HWND window = statusWindow();
        GUITHREADINFO info;
        memset(&info, 0, sizeof info);
        info.cbSize = sizeof info;
        if (!window) {
            reply("err no status window");
        } else if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, NULL), &info) ||
                   !info.hwndFocus) {
            reply("ok -1");
        } else {
            reply("ok %d", GetParent(info.hwndFocus) == window ? GetDlgCtrlID(info.hwndFocus) : 0);
        }
    } else if (strcmp(name, "spawn") == 0 && count == 3) {
        // Starts a program with exactly this command line (hex), its standard output and error
        // going to the given log file (hex path); answers its process id. Only those handles
        // are inherited, so the program never writes into this driver's answers.
        int length = kitDecodeHex(words[1], text, sizeof text);
        static char logPath[MAX_PATH];
        int pathLength = kitDecodeHex(words[2], logPath, sizeof logPath);
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
        HANDLE log = pathLength > 0 ? CreateFileA(logPath, FILE_APPEND_DATA,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL)
                                    : INVALID_HANDLE_VALUE;
        HANDLE nothing = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inherit, OPEN_EXISTING, 0, NULL);
        STARTUPINFOA startup;
        PROCESS_INFORMATION process;
        memset(&startup, 0, sizeof startup);
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nothing;
        startup.hStdOutput = log;
        startup.hStdError = log;
        int slot = -1;
        for (int i = 0; i < MAX_CHILDREN && slot < 0; i++)
            if (!childHandles[i])
                slot = i;
        BOOL started = FALSE;
        if (length < 0 || pathLength < 0) {
            reply("err bad hex");
        } else if (log == INVALID_HANDLE_VALUE) {
            reply("err cannot open log %lu", (unsigned long)GetLastError());
        } else if (slot < 0) {
            reply("err too many children");
        } else if (!(started = CreateProcessA(NULL, text, NULL, NULL, TRUE, 0, NULL, NULL, &startup,
                                              &process))) {
            reply("err CreateProcess %lu", (unsigned long)GetLastError());
        }
        if (log != INVALID_HANDLE_VALUE)
            CloseHandle(log);
        if (nothing != INVALID_HANDLE_VALUE)
            CloseHandle(nothing);
        if (started) {
            CloseHandle(process.hThread);
            childHandles[slot] = process.hProcess;
            childIds[slot] = process.dwProcessId;
            reply("ok %lu", (unsigned long)process.dwProcessId);
        }
    } else if (strcmp(name, "setenv") == 0 && (count == 2 || count == 3)) {
        // Sets (hex value) or, without one, removes a variable of this driver's environment,
        // which the programs it starts from now on inherit.
        int length = kitDecodeHex(count > 2 ? words[2] : "", text, sizeof text);
        if (length < 0)
            reply("err bad hex");
        else if (!SetEnvironmentVariableA(words[1], count > 2 ? text : NULL) && count > 2)
            reply("err setenv %lu", (unsigned long)GetLastError());
        else
            reply("ok");
    } else if (strcmp(name, "spawnlink") == 0 && count == 4) {
        // Starts a program as the shell starts a shortcut: exactly this command line (hex), with
        // the title (hex: the shortcut's path, or an application id) and the STARTF_* flags
        // (hex) in its start-up information, a hot key in hStdInput when the flags say so, and
        // no standard handles. Answers its process id.
        static char title[MAX_PATH];
        int length = kitDecodeHex(words[1], text, sizeof text);
        int titleLength = kitDecodeHex(words[2], title, sizeof title);
        STARTUPINFOA startup;
        PROCESS_INFORMATION process;
        memset(&startup, 0, sizeof startup);
        startup.cb = sizeof startup;
        startup.lpTitle = title;
        startup.dwFlags = (DWORD)strtoul(words[3], NULL, 16);
        if (startup.dwFlags & STARTF_USEHOTKEY)
            startup.hStdInput = (HANDLE)(UINT_PTR)MAKEWORD('L', 0x02 | 0x04); // Ctrl+Alt+L
        int slot = -1;
        for (int i = 0; i < MAX_CHILDREN && slot < 0; i++)
            if (!childHandles[i])
                slot = i;
        if (length < 0 || titleLength < 0)
            reply("err bad hex");
        else if (slot < 0)
            reply("err too many children");
        else if (!CreateProcessA(NULL, text, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process))
            reply("err CreateProcess %lu", (unsigned long)GetLastError());
        else {
            CloseHandle(process.hThread);
            childHandles[slot] = process.hProcess;
            childIds[slot] = process.dwProcessId;
            reply("ok %lu", (unsigned long)process.dwProcessId);
        }
    } else if (strcmp(name, "startupinfo") == 0 && count == 2) {
        // Writes this process's start-up information to a file: "FLAGS SHOW TITLE", the flags
        // in hex, the title as hex ("-" when there is none); the tests start this as a program
        // from the command field.
        STARTUPINFOA startup;
        memset(&startup, 0, sizeof startup);
        startup.cb = sizeof startup;
        GetStartupInfoA(&startup);
        FILE *file = fopen(words[1], "w");
        if (file) {
            text[0] = 0;
            if (startup.lpTitle)
                (void)kitAppendHex(text, sizeof text, startup.lpTitle,
                                   (int)strlen(startup.lpTitle));
            fprintf(file, "%lx %u %s\n", (unsigned long)startup.dwFlags,
                    (unsigned)startup.wShowWindow, startup.lpTitle ? text : "-");
            fclose(file);
        }
        reply(file ? "ok" : "err cannot write");
    } else if (strcmp(name, "wait") == 0 && count == 3) {
        // Waits up to the given milliseconds for a started program to end; answers its exit
        // code, or "none" while it still runs.
        HANDLE process = childHandle(words[1]);
        DWORD code = 0;
        if (!process)
            reply("err no process");
        else if (WaitForSingleObject(process, (DWORD)atoi(words[2])) != WAIT_OBJECT_0)
            reply("none");
        else if (!GetExitCodeProcess(process, &code))
            reply("err exit code");
        else
            reply("ok %lu", (unsigned long)code);
    } else if (strcmp(name, "kill") == 0 && count == 2) {
        HANDLE process = childHandle(words[1]);
        if (!process) {
            reply("err no process");
        } else {
            TerminateProcess(process, 99);
            WaitForSingleObject(process, 5000);
            reply("ok");
        }
    } else if (strcmp(name, "forget") == 0 && count == 2) {
        DWORD id = (DWORD)strtoul(words[1], NULL, 10);
        for (int i = 0; i < MAX_CHILDREN; i++)
            if (childHandles[i] && childIds[i] == id) {
                CloseHandle(childHandles[i]);
                childHandles[i] = NULL;
            }
        reply("ok");
    } else if (strcmp(name, "touch") == 0 && count == 2) {
        // Writes a small file; the tests start this as a program from the command field.
        FILE *file = fopen(words[1], "w");
        if (file) {
            fputs("started\n", file);
            fclose(file);
        }
        reply(file ? "ok" : "err cannot write");
    } else {
        reply("err unknown command %s", name);
    }
    return 0;
}

static bool standInHung = false;

// The stand-in's status window: Exit (IDCANCEL) ends it, unless it is the hung one.
static LRESULT CALLBACK standInProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL && !standInHung) {
        DestroyWindow(window);
        return 0;
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// --stand-in MODE MS FILE (see the usage above). Returns the exit code.
static int standIn(const char *mode, DWORD lingerMs, const char *path) {
    HANDLE held = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (held == INVALID_HANDLE_VALUE)
        return 3;
    puts("held");
    fflush(stdout);
    if (strcmp(mode, "holder") == 0) {
        Sleep(INFINITE);
        return 0;
    }
    standInHung = strcmp(mode, "hung") == 0;
    WNDCLASSA windowClass;
    memset(&windowClass, 0, sizeof windowClass);
    windowClass.lpfnWndProc = standInProc;
    windowClass.hInstance = GetModuleHandleA(NULL);
    windowClass.lpszClassName = STATUS_WINDOW_CLASS;
    if (!RegisterClassA(&windowClass) ||
        !CreateWindowA(STATUS_WINDOW_CLASS, "LinkLamp", WS_POPUP, 0, 0, 10, 10, NULL, NULL,
                       windowClass.hInstance, NULL))
        return 4;
    MSG message;
    while (GetMessageA(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    // The window is gone; the process and its hold on the file last a while longer.
    Sleep(lingerMs);
    CloseHandle(held);
    return 0;
}

int main(int argc, char **argv) {
    if (argc == 5 && strcmp(argv[1], "--stand-in") == 0)
        return standIn(argv[2], (DWORD)strtoul(argv[3], NULL, 10), argv[4]);
    if (argc >= 2 && strcmp(argv[1], "--serve") == 0) {
        // The answers' pipe must not reach the programs this driver starts.
        SetHandleInformation(GetStdHandle(STD_INPUT_HANDLE), HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(GetStdHandle(STD_OUTPUT_HANDLE), HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(GetStdHandle(STD_ERROR_HANDLE), HANDLE_FLAG_INHERIT, 0);
        static char line[65536];
        while (fgets(line, sizeof line, stdin)) {
            size_t length = strlen(line);
            while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
                line[--length] = 0;
            char *words[8];
            int count = splitWords(line, words, 8);
            int quit = runCommand(count, words);
            fputs(answer, stdout);
            fputc('\n', stdout);
            fflush(stdout);
            if (quit)
                break;
        }
        return 0;
    }
    int quit = runCommand(argc - 1, argv + 1);
    (void)quit;
    puts(answer);
    return strncmp(answer, "ok", 2) == 0 ? 0 : 1;
}
