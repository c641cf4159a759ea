// bench/reaction.cpp: reaction times of linklamp.exe under Wine, measured from beside it.
//
// This program plays the gateway itself (UDP on GATEWAY:7 with Winsock), starts linklamp.exe
// against it and drives its window as a user would, timing everything with the one clock
// QueryPerformanceCounter:
//   press    selecting a list entry, then Dial (or Hangup), to the request's arrival here;
//   reply    sending a reply that changes the state, to the new text on the status line;
//   restart  OK (which stops the poller and starts a new one), to the new poller's "connect".
// Replies alternate between '0' (all idle: the next press is Dial) and '1' (ISP up: the next
// press is Hangup), so every reply changes the status line and every press has a button to
// press; a press wakes the poller at once, so no 10-second interval is ever waited out.
//
// Buttons are pressed with BM_CLICK through SendMessageTimeout: the call returns once the
// window thread has carried the click out (so the handler's own time is measured too), and a
// hung window makes it fail instead of hanging the bench.
//
// GATEWAY should be 127.0.0.1: Wine binds a UDP socket given a single local address to the
// wildcard address (and the interface), so its replies leave from the interface's primary
// address, and the program's connected socket takes only replies from the gateway's own address.
//
// Usage: reaction.exe PROGRAM GATEWAY PRESSES RESTARTS [POLL_GAP_US]
// Prints one line per figure, and "RESULT key=value" lines for the caller to collect. Exit
// code 0 when every sample was taken, 1 otherwise.
#include <winsock2.h>

#include "tests/support/win32_kit.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum {
    GATEWAY_PORT = 7,
    SEND_LIMIT_MS = 3000,
    WAIT_LIMIT_MS = 3000,
    SETTLE_MS = 30, // quiet time before each press, so that both threads of the program idle
    MAX_SAMPLES = 1000,
    QUEUE_SIZE = 64,
    DATAGRAM_SIZE = 1500
};

// The list as a gateway with three connections sends it (names with 0xA0 for each space).
static const char REPLY_DOWN[] = "0ISP\nOffice\xA0"
                                 "DSL\nBackup\xA0Modem\n";
static const char REPLY_UP[] = "1<ISP>\nOffice\xA0"
                               "DSL\nBackup\xA0Modem\n";
// The same state with a fourth connection: the list changes, the tray and status line do not.
static const char REPLY_UP_FOUR[] = "1<ISP>\nOffice\xA0"
                                    "DSL\nBackup\xA0Modem\nSpare\n";

static LARGE_INTEGER frequency;

// Microseconds between two reads of a control while waiting for it to change: the window thread
// answers each read before its posted work, so reading without a gap would slow what it waits
// for. Set from the command line.
static double pollGapMs = 0.25;

// The clock: QueryPerformanceCounter in milliseconds.
static double nowMs(void) {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return (double)t.QuadPart * 1000.0 / (double)frequency.QuadPart;
}

// Spins until the clock has moved by gapMs, without sending anything to the program.
static void pollGap(void) {
    double until = nowMs() + pollGapMs;
    while (nowMs() < until)
        YieldProcessor();
}

// ---- the watchdog: a bench that hangs says where, ends the program and itself ----

static const char *volatile currentStep = "starting";
static HANDLE programProcess;
static DWORD watchdogLimitMs;

// Watchdog thread: after watchdogLimitMs, reports the step the bench is stuck in and ends.
static DWORD WINAPI watchdogMain(LPVOID unused) {
    (void)unused;
    Sleep(watchdogLimitMs);
    printf("reaction: watchdog: no progress after %lu ms, stuck in: %s\n",
           (unsigned long)watchdogLimitMs, currentStep);
    if (programProcess != NULL)
        TerminateProcess(programProcess, 1);
    ExitProcess(1);
}

// ---- the gateway side: a receiver thread that stamps each datagram as it arrives ----

struct Arrival {
    double atMs;
    int length;
    char bytes[DATAGRAM_SIZE];
    struct sockaddr_in from;
};

static SOCKET gatewaySocket = INVALID_SOCKET;
static Arrival arrivals[QUEUE_SIZE];
static volatile LONG arrivalsWritten = 0; // written by the receiver only
static LONG arrivalsRead = 0;             // main thread only
static HANDLE arrivalSignal;

// Receiver thread: blocks in recvfrom and stamps every datagram the moment it returns.
static DWORD WINAPI receiverMain(LPVOID unused) {
    (void)unused;
    for (;;) {
        Arrival *slot = &arrivals[arrivalsWritten % QUEUE_SIZE];
        int fromLength = sizeof slot->from;
        int n = recvfrom(gatewaySocket, slot->bytes, DATAGRAM_SIZE, 0,
                         (struct sockaddr *)&slot->from, &fromLength);
        double at = nowMs();
        if (n == SOCKET_ERROR) {
            if (WSAGetLastError() == WSAEMSGSIZE || WSAGetLastError() == WSAECONNRESET)
                continue;
            return 0; // the socket was closed
        }
        slot->atMs = at;
        slot->length = n;
        InterlockedIncrement(&arrivalsWritten);
        ReleaseSemaphore(arrivalSignal, 1, NULL);
    }
}

// Waits up to limitMs for the next datagram; returns it, or NULL on time-out (main thread).
static const Arrival *nextArrival(DWORD limitMs) {
    if (WaitForSingleObject(arrivalSignal, limitMs) != WAIT_OBJECT_0)
        return NULL;
    return &arrivals[arrivalsRead++ % QUEUE_SIZE];
}

// Drops datagrams that arrived unasked for (main thread).
static void drainArrivals(void) {
    while (nextArrival(0) != NULL) {
    }
}

// Answers the last requester with text (sent without a NUL, as a gateway does). Returns the
// clock reading just before the send.
static double sendReply(const struct sockaddr_in *to, const char *text) {
    double at = nowMs();
    sendto(gatewaySocket, text, (int)strlen(text), 0, (const struct sockaddr *)to, sizeof *to);
    return at;
}

// ---- the window side ----

static HWND dialog;

// SendMessageTimeoutW with the bench's limit; returns true when the window answered.
static bool sendLimited(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT *result) {
    return kitSend(window, message, wParam, lParam, result, SEND_LIMIT_MS, SMTO_NORMAL) == 0;
}

// Reads the status line as UTF-16 (what Wine hands across processes) and converts it to the
// ANSI code page into out (size bytes). Returns true when the window answered.
static bool readStatusLine(char *out, int size) {
    return kitReadShortText(GetDlgItem(dialog, ID_STATUS_LINE), 300, out, size, SEND_LIMIT_MS,
                            SMTO_NORMAL) >= 0;
}

// The index of the list entry whose text (ANSI) is entry, or -1.
static int findListEntry(const char *entry) {
    HWND list = GetDlgItem(dialog, ID_CONNECTION_LIST);
    LRESULT count = 0;
    if (!sendLimited(list, LB_GETCOUNT, 0, 0, &count))
        return -1;
    for (LRESULT i = 0; i < count; i++) {
        char text[300];
        if (kitReadListEntry(list, (int)i, text, sizeof text, SEND_LIMIT_MS, SMTO_NORMAL) >= 0 &&
            strcmp(text, entry) == 0)
            return (int)i;
    }
    return -1;
}

// Waits until the list holds entry and returns its index, or -1 after the limit.
static int waitForListEntry(const char *entry) {
    double end = nowMs() + WAIT_LIMIT_MS;
    while (nowMs() < end) {
        int index = findListEntry(entry);
        if (index >= 0)
            return index;
        Sleep(1);
    }
    return -1;
}

// Selects entry index as a user's click does: the selection, then the list's notification.
static bool selectEntry(int index) {
    return kitSelectEntry(dialog, index, NULL, SEND_LIMIT_MS, SMTO_NORMAL) == 0;
}

// Shows the window as the tray's right click does, and waits until it is visible.
static bool showWindowFromTray(void) {
    if (IsWindowVisible(dialog))
        return true;
    kitPostTray(dialog, WM_RBUTTONUP);
    double end = nowMs() + WAIT_LIMIT_MS;
    while (nowMs() < end) {
        if (IsWindowVisible(dialog))
            return true;
        Sleep(1);
    }
    return false;
}

// Presses button id with BM_CLICK; *pressedMs is the clock before the send, *handledMs after
// it returned. Returns true when the window answered.
static bool pressButton(int id, double *pressedMs, double *handledMs) {
    HWND button = GetDlgItem(dialog, id);
    *pressedMs = nowMs();
    int failed = kitClick(button, SEND_LIMIT_MS, SMTO_NORMAL);
    *handledMs = nowMs();
    return failed == 0;
}

// Polls the status line until it reads expected; returns the clock at the read that saw it, or
// a negative value after the limit. *polls counts the reads.
static double waitForStatus(const char *expected, int *polls) {
    char text[300];
    double end = nowMs() + WAIT_LIMIT_MS;
    *polls = 0;
    for (;;) {
        bool answered = readStatusLine(text, sizeof text);
        double at = nowMs();
        (*polls)++;
        if (answered && strcmp(text, expected) == 0)
            return at;
        if (at > end)
            return -1.0;
        pollGap();
    }
}

// ---- figures ----

struct Series {
    const char *name;
    int count;
    double values[MAX_SAMPLES];
};

static void addSample(Series *s, double value) {
    if (s->count < MAX_SAMPLES)
        s->values[s->count++] = value;
}

static int compareDoubles(const void *a, const void *b) {
    double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y ? 1 : 0;
}

// Prints count, median, 90th percentile and worst of s, and its RESULT lines.
static void printSeries(Series *s, const char *key) {
    if (s->count == 0) {
        printf("  %-34s no samples\n", s->name);
        return;
    }
    qsort(s->values, (size_t)s->count, sizeof s->values[0], compareDoubles);
    double median = s->count % 2 ? s->values[s->count / 2]
                                 : (s->values[s->count / 2 - 1] + s->values[s->count / 2]) / 2;
    double p90 = s->values[(s->count * 9) / 10 < s->count ? (s->count * 9) / 10 : s->count - 1];
    double worst = s->values[s->count - 1];
    printf("  %-34s n=%-4d median %7.3f ms   p90 %7.3f ms   worst %7.3f ms   best %7.3f ms\n",
           s->name, s->count, median, p90, worst, s->values[0]);
    printf("RESULT %s_n=%d\nRESULT %s_median_ms=%.3f\nRESULT %s_worst_ms=%.3f\n", key, s->count,
           key, median, key, worst);
}

static Series pressToRequest = {"press -> request at gateway", 0, {0}};
static Series pressHandled = {"press handled (BM_CLICK returned)", 0, {0}};
static Series replyToStatus = {"reply sent -> status line shows it", 0, {0}};
static Series replyToList = {"reply sent -> list (tray unchanged)", 0, {0}};
static Series replyToHiddenList = {"  the same, window hidden", 0, {0}};
static Series okHandled = {"OK handled (BM_CLICK returned)", 0, {0}};
static Series okToRequest = {"OK -> new poller's request", 0, {0}};
static Series statusPoll = {"one read of the status line + gap", 0, {0}};

static Series lookups = {"getservbyname + getprotobyname", 0, {0}};
static Series endpoint = {"socket/setsockopt/connect/close", 0, {0}};
static Series trayModify = {"Shell_NotifyIconA, new picture", 0, {0}};

// What a change of the tray picture costs under Wine, timed here with an icon of this
// process's own: NIM_MODIFY with the picture changed each time, as the poller's changes of
// state do.
static void timeTrayModify(int count) {
    HWND owner = CreateWindowA("STATIC", "reaction", 0, 0, 0, 0, 0, NULL, NULL, NULL, NULL);
    NOTIFYICONDATAA tray;
    memset(&tray, 0, sizeof tray);
    tray.cbSize = sizeof tray;
    tray.hWnd = owner;
    tray.uID = 7;
    tray.uFlags = NIF_ICON | NIF_TIP;
    tray.hIcon = LoadIconA(NULL, (LPCSTR)IDI_APPLICATION);
    strcpy(tray.szTip, "reaction");
    if (owner == NULL || !Shell_NotifyIconA(NIM_ADD, &tray)) {
        printf("  (no notification area to time)\n");
        return;
    }
    for (int i = 0; i < count; i++) {
        tray.hIcon = LoadIconA(NULL, (LPCSTR)(i % 2 ? IDI_APPLICATION : IDI_WARNING));
        snprintf(tray.szTip, sizeof tray.szTip, "reaction %d", i);
        double start = nowMs();
        Shell_NotifyIconA(NIM_MODIFY, &tray);
        addSample(&trayModify, nowMs() - start);
        Sleep(5);
    }
    Shell_NotifyIconA(NIM_DELETE, &tray);
    DestroyWindow(owner);
}

// What the program's endpoint costs under Wine before its request goes out, timed here with the
// same calls: the two look-ups every cycle makes afresh, and the socket itself.
static void timeEndpointCalls(const char *gateway, int count) {
    for (int i = 0; i < count; i++) {
        double start = nowMs();
        struct servent *service = getservbyname("echo", "udp");
        struct protoent *protocol = getprotobyname("udp");
        double looked = nowMs();
        struct sockaddr_in address;
        memset(&address, 0, sizeof address);
        address.sin_family = AF_INET;
        address.sin_port = service != NULL ? service->s_port : htons(GATEWAY_PORT);
        address.sin_addr.s_addr = inet_addr(gateway);
        SOCKET s = socket(AF_INET, SOCK_DGRAM, protocol != NULL ? protocol->p_proto : 0);
        BOOL on = TRUE;
        setsockopt(s, SOL_SOCKET, SO_BROADCAST, (const char *)&on, sizeof on);
        connect(s, (struct sockaddr *)&address, sizeof address);
        closesocket(s);
        double done = nowMs();
        addSample(&lookups, looked - start);
        addSample(&endpoint, done - looked);
    }
}

// Starts the program with the gateway on its command line; returns its process handle.
static HANDLE startProgram(const char *program, const char *gateway) {
    char commandLine[1024];
    snprintf(commandLine, sizeof commandLine, "\"%s\" %s", program, gateway);
    STARTUPINFOA startup;
    PROCESS_INFORMATION process;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    if (!CreateProcessA(NULL, commandLine, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process))
        return NULL;
    CloseHandle(process.hThread);
    return process.hProcess;
}

// Waits for a request equal to expected (NUL included); returns it or NULL, saying why.
static const Arrival *expectRequest(const char *expected, const char *when) {
    const Arrival *a = nextArrival(WAIT_LIMIT_MS);
    if (a == NULL) {
        printf("reaction: no request %s\n", when);
        return NULL;
    }
    int length = (int)strlen(expected) + 1;
    if (a->length != length || memcmp(a->bytes, expected, (size_t)length) != 0) {
        printf("reaction: %s: unexpected request of %d bytes:", when, a->length);
        for (int i = 0; i < a->length && i < 64; i++)
            printf(" %02x", (unsigned char)a->bytes[i]);
        printf("\n");
        return NULL;
    }
    return a;
}

// Waits until the list holds count entries; returns the clock at the read that saw it, or a
// negative value after the limit.
static double waitForListCount(LRESULT count) {
    HWND list = GetDlgItem(dialog, ID_CONNECTION_LIST);
    double end = nowMs() + WAIT_LIMIT_MS;
    for (;;) {
        LRESULT n = -1;
        bool answered = sendLimited(list, LB_GETCOUNT, 0, 0, &n);
        double at = nowMs();
        if (answered && n == count)
            return at;
        if (at > end)
            return -1.0;
        pollGap();
    }
}

// One press of Dial (state down) or Hangup (state up), the request, the reply that turns the
// state over, and the status line that shows it. Returns false when a step failed.
static bool pressAndReply(bool *up) {
    const char *entry = *up ? "<ISP>" : "ISP";
    int button = *up ? ID_HANGUP_BUTTON : ID_DIAL_BUTTON;
    const char *request = *up ? "hangup ISP" : "dial ISP";
    // The whole list first: its entries arrive one by one after the status line.
    if (waitForListCount(3) < 0) {
        printf("reaction: the list did not fill\n");
        return false;
    }
    currentStep = "press: selecting the entry";
    int index = waitForListEntry(entry);
    if (index < 0 || !selectEntry(index)) {
        printf("reaction: cannot select the entry for button %d\n", button);
        return false;
    }
    if (!IsWindowEnabled(GetDlgItem(dialog, button))) {
        printf("reaction: the button %d is not enabled after the selection\n", button);
        return false;
    }
    Sleep(SETTLE_MS);
    drainArrivals();
    double pressed = 0, handled = 0;
    currentStep = "press: the button and its request";
    if (!pressButton(button, &pressed, &handled)) {
        printf("reaction: BM_CLICK was not answered\n");
        return false;
    }
    const Arrival *a = expectRequest(request, "after the press");
    if (a == NULL)
        return false;
    addSample(&pressToRequest, a->atMs - pressed);
    addSample(&pressHandled, handled - pressed);

    Sleep(1); // the poller is now waiting for the reply in select
    *up = !*up;
    double sent = sendReply(&a->from, *up ? REPLY_UP : REPLY_DOWN);
    int polls = 0;
    currentStep = "reply: waiting for the status line";
    double seen = waitForStatus(*up ? "Connected" : "Disconnected", &polls);
    if (seen < 0) {
        printf("reaction: the status line did not change after the reply\n");
        return false;
    }
    addSample(&replyToStatus, seen - sent);
    if (polls > 1)
        addSample(&statusPoll, (seen - sent) / polls);
    return true;
}

// While ISP is up: Dial of the idle "Office DSL", answered with the same state and a list of
// four or three entries in turn. The tray and the status line stay as they are, so the time to
// the rebuilt list shows the reply's way without the tray call; with hidden, the window is
// hidden (as the close box does) before the reply and shown again after it. Returns false when
// a step failed.
static bool pressKeepingState(bool four, bool hidden) {
    currentStep = "list reply: press and reply";
    int index = waitForListEntry("Office\xA0"
                                 "DSL");
    if (index < 0 || !selectEntry(index) || !IsWindowEnabled(GetDlgItem(dialog, ID_DIAL_BUTTON))) {
        printf("reaction: cannot select \"Office DSL\" for Dial\n");
        return false;
    }
    Sleep(SETTLE_MS);
    drainArrivals();
    double pressed = 0, handled = 0;
    if (!pressButton(ID_DIAL_BUTTON, &pressed, &handled))
        return false;
    const Arrival *a = expectRequest("dial Office\xA0"
                                     "DSL",
                                     "after Dial of Office DSL");
    if (a == NULL)
        return false;
    addSample(&pressToRequest, a->atMs - pressed);
    addSample(&pressHandled, handled - pressed);
    if (hidden) {
        // The close box hides the window; the poller is waiting for the reply meanwhile.
        PostMessageA(dialog, WM_CLOSE, 0, 0);
        while (IsWindowVisible(dialog) && nowMs() < pressed + 900)
            Sleep(1);
    }
    Sleep(1);
    double sent = sendReply(&a->from, four ? REPLY_UP_FOUR : REPLY_UP);
    double seen = waitForListCount(four ? 4 : 3);
    if (seen < 0) {
        printf("reaction: the list did not change after the reply\n");
        return false;
    }
    addSample(hidden ? &replyToHiddenList : &replyToList, seen - sent);
    return !hidden || showWindowFromTray();
}

// One OK: the old poller stops, a new one starts and sends "connect"; it is answered with the
// current state. Returns false when a step failed.
static bool restartOnce(bool up) {
    currentStep = "restart: OK and the new poller's request";
    if (!showWindowFromTray()) {
        printf("reaction: the window did not show\n");
        return false;
    }
    if (waitForListEntry(up ? "<ISP>" : "ISP") < 0)
        return false;
    Sleep(SETTLE_MS);
    drainArrivals();
    double pressed = 0, handled = 0;
    if (!pressButton(IDOK, &pressed, &handled)) {
        printf("reaction: BM_CLICK on OK was not answered\n");
        return false;
    }
    const Arrival *a = expectRequest("connect", "after OK");
    if (a == NULL)
        return false;
    addSample(&okToRequest, a->atMs - pressed);
    addSample(&okHandled, handled - pressed);
    sendReply(&a->from, up ? REPLY_UP : REPLY_DOWN);
    return true;
}

int main(int argc, char **argv) {
    if (argc < 5 || argc > 6) {
        fprintf(stderr, "usage: reaction.exe PROGRAM GATEWAY PRESSES RESTARTS [POLL_GAP_US]\n");
        return 2;
    }
    if (argc >= 6)
        pollGapMs = atof(argv[5]) / 1000.0;

    const char *program = argv[1];
    const char *gateway = argv[2];
    int presses = atoi(argv[3]);
    int restarts = atoi(argv[4]);
    if (presses > MAX_SAMPLES)
        presses = MAX_SAMPLES;
    if (restarts > MAX_SAMPLES)
        restarts = MAX_SAMPLES;
    setvbuf(stdout, NULL, _IONBF, 0);
    QueryPerformanceFrequency(&frequency);

    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        printf("reaction: WSAStartup failed\n");
        return 1;
    }
    gatewaySocket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    struct sockaddr_in local;
    memset(&local, 0, sizeof local);
    local.sin_family = AF_INET;
    local.sin_port = htons(GATEWAY_PORT);
    local.sin_addr.s_addr = inet_addr(gateway);
    if (gatewaySocket == INVALID_SOCKET ||
        bind(gatewaySocket, (struct sockaddr *)&local, sizeof local) != 0) {
        printf("reaction: cannot serve %s:%d (error %d)\n", gateway, GATEWAY_PORT,
               WSAGetLastError());
        return 1;
    }
    arrivalSignal = CreateSemaphoreA(NULL, 0, QUEUE_SIZE, NULL);
    HANDLE receiver = CreateThread(NULL, 0, receiverMain, NULL, 0, NULL);
    SetThreadPriority(receiver, THREAD_PRIORITY_TIME_CRITICAL);

    watchdogLimitMs = (DWORD)(30000 + 2000 * (presses + restarts));
    CreateThread(NULL, 0, watchdogMain, NULL, 0, NULL);
    HANDLE process = startProgram(program, gateway);
    programProcess = process;
    if (process == NULL) {
        printf("reaction: cannot start %s (error %lu)\n", program, GetLastError());
        return 1;
    }
    bool ok = true;
    const Arrival *first = expectRequest("connect", "from the starting program");
    for (int i = 0; i < 500 && first != NULL && dialog == NULL; i++) {
        dialog = kitStatusWindow();
        if (dialog == NULL)
            Sleep(10);
    }
    if (first == NULL || dialog == NULL) {
        printf("reaction: the program did not start polling or has no window\n");
        ok = false;
    }
    bool up = false;
    if (ok) {
        sendReply(&first->from, REPLY_DOWN);
        int polls = 0;
        ok = waitForStatus("Disconnected", &polls) >= 0;
        if (!ok) {
            char text[300];
            readStatusLine(text, sizeof text);
            printf("reaction: the first reply did not show; the status line reads '%s'\n", text);
        } else if (!(ok = showWindowFromTray())) {
            printf("reaction: the window did not show\n");
        }
    }
    for (int i = 0; ok && i < presses; i++)
        ok = pressAndReply(&up);
    // Into the up state, then the presses that keep it.
    if (ok && !up)
        ok = pressAndReply(&up);
    // Half of them with the window shown, half hidden: what its painting costs the list.
    bool four = false;
    for (int i = 0; ok && i < presses / 2; i++) {
        four = !four;
        ok = pressKeepingState(four, i >= presses / 4);
    }
    if (ok && four)
        ok = pressKeepingState(false, false);
    for (int i = 0; ok && i < restarts; i++)
        ok = restartOnce(up);

    currentStep = "ending the program";
    printf("Reaction under Wine (QueryPerformanceCounter, one clock; %d presses, %d restarts):\n",
           presses, restarts);
    printSeries(&pressToRequest, "press");
    printSeries(&pressHandled, "press_handled");
    printSeries(&replyToStatus, "reply");
    printSeries(&replyToList, "reply_list");
    printSeries(&replyToHiddenList, "reply_list_hidden");
    printSeries(&okToRequest, "restart");
    printSeries(&okHandled, "restart_handled");
    printSeries(&statusPoll, "status_poll");
    timeEndpointCalls(gateway, 50);
    printf("Calls the program makes on the way, timed in this process:\n");
    printSeries(&lookups, "lookups");
    printSeries(&endpoint, "endpoint");
    timeTrayModify(30);
    printSeries(&trayModify, "tray_modify");

    if (dialog != NULL)
        PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    if (WaitForSingleObject(process, 5000) != WAIT_OBJECT_0) {
        printf("reaction: the program did not end after Exit; terminating it\n");
        TerminateProcess(process, 1);
    }
    closesocket(gatewaySocket);
    WSACleanup();
    return ok ? 0 : 1;
}
