// app/monitor_state.h: the one program-wide state record shared by the window and poller threads.
#pragma once

#include <atomic>
#include <stddef.h>
#include <stdint.h>

#include "app/platform.h"
#include "app/text_rules.h"

// Text capacities, terminating NUL included. The last three hold what travels; they equal the
// sizes of net/exchange.h (REQUEST_SIZE, WIRE_NAME_SIZE, RECEIVE_LIMIT), which the poller checks
// when it is compiled: the state record stays free of the network layer's headers.
enum {
    STATUS_TEXT_SIZE = 256,      // status line and any formatted status text: 255 characters
    TRAY_TIP_SIZE = 128,         // the tray tip: 127 characters
    GATEWAY_SIZE = 256,          // host name or dotted address
    MAC_TEXT_SIZE = 256,         // the MAC address as typed
    PENDING_COMMAND_SIZE = 263,  // a request: "hangup " and a 255-character name
    CONNECTION_NAME_SIZE = 256,  // a name picked from the list, as it travels
    CONNECTIONS_TEXT_SIZE = 1400 // the connections text of a reply (1399 characters)
};

// What the tray icon shows; the poller moves between these values.
enum TrayState { TRAY_NEUTRAL = 0, TRAY_OFF = 1, TRAY_ON = 2, TRAY_BUSY = 3 };

// The tray's notification message: a plain number below WM_USER, not derived from it.
enum { TRAY_CALLBACK_MESSAGE = 200 };

// Resource names of the six pictures.
#define ICON1_LINKLAMP "ICON1_LINKLAMP"
#define ICON2_NAT "ICON2_NAT"
#define ICON3_OFF "ICON3_OFF"
#define ICON4_ON "ICON4_ON"
#define ICON5_BUSY "ICON5_BUSY"
#define ICON6_DIAL "ICON6_DIAL"

// Who writes and reads what:
//   gateway, macText, mac, macValid    command line, OK handling (window thread); poller reads
//                                       gateway under stateLock
//   pendingCommand                     Dial / Hangup under stateLock; poller reads under stateLock
//   selectedConnection, windowVisible  window thread only
//   dialing                            Dial / Hangup and the poller
//   busyCount                          poller; the list handling reads it
//   stopRequested                      OK handling; poller reads
//   pollIntervalMs                     start-up, then the running poller
//   trayState                          window initialisation, poller; the tray reads it
//   lastConnectionsText                poller and OK handling, always under stateLock
//   pollerThread                       OK handling and shutdown (window thread)
//   pollerRestarting, windowEnding,    window thread only: OK's restart of the poller, Exit,
//   windowTrayCalls                    the tray calls it is inside
// The flags and counters that both threads touch are atomics, so that no read is ever torn.
struct MonitorState {
    char gateway[GATEWAY_SIZE];
    char macText[MAC_TEXT_SIZE];
    uint32_t mac[6];
    bool macValid;
    char pendingCommand[PENDING_COMMAND_SIZE];
    char selectedConnection[CONNECTION_NAME_SIZE];
    std::atomic<bool> dialing;
    std::atomic<int32_t> busyCount;
    std::atomic<bool> stopRequested;
    std::atomic<uint32_t> pollIntervalMs;
    std::atomic<int> trayState; // a TrayState value
    bool windowVisible;
    char lastConnectionsText[CONNECTIONS_TEXT_SIZE];
    ThreadHandle pollerThread;
    bool pollerRestarting; // OK is stopping the old poller: a second OK meanwhile is ignored
    bool windowEnding;     // Exit ended the window: a restart in progress gives up its wait
    int windowTrayCalls;   // the window thread's notification-area calls in progress
    SemaphoreHandle wakeSemaphore;
    LockHandle stateLock;

    // Window-system handles, opaque to the portable code (HINSTANCE, HWND, HMENU on Windows).
    void *instance;
    void *window;
    void *gatewayField;
    void *dialButton;
    void *hangupButton;
    void *trayMenu;
};

extern MonitorState monitor;

// Creates stateLock, sets the 10-second interval and creates wakeSemaphore. Called once at
// start-up, before any other thread exists; the lock and the semaphore are never destroyed.
// Returns 0, or -1 when a create failed: then it has shown "FATAL ERROR: unable to create
// LINKLAMP lock\n" (or "... semaphore\n") and created nothing after the failed object.
int monitorStartup(void);

// Formats a status text into out (STATUS_TEXT_SIZE bytes), cutting it to 255 characters.
// Returns the length of the text kept.
int formatStatusText(char *out, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Converts text by the "%x-%x-%x-%x-%x-%x" rule (scanMacText) into monitor.mac. Returns the number
// of fields converted (6 means success) or -1 for an empty or blank text. Fields converted before a
// failure keep their new values. Does not touch macValid.
int parseMacText(const char *text);

// Fills gateway, macText, mac and macValid from the command line (the text after the program
// name, blanks already skipped). Returns 0, or -1 when a MAC text was present and did not
// parse; then it has shown the MAC format message box.
int parseCommandLine(const char *commandLine);
