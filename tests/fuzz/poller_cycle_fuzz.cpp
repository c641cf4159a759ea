// tests/fuzz/poller_cycle_fuzz.cpp: fuzz target for the poller's cycles: a scripted endpoint
// (linked instead of the socket routines) answers each cycle with a fuzzed reply, silence or
// error, and the user dials, hangs up or changes the gateway between cycles. Each cycle's
// effects, request and state are compared with a model of the outcome table, and every socket
// opened must be closed once, before the next is opened. The interval wait is this file's own:
// it checks the cycle that just ended and returns at once, woken when the user acted.
//
// Input: one record per cycle.
//   byte 0   bits 0-2: outcome (0..5: reply '0', '1', '2', another status byte, silence,
//            receive error; 6, 7: silence or reply '2' for as many cycles as the next byte
//            says, 1 to 256, so that the 240 busy counts of giving up are in reach); bit 3:
//            the first receive fails and the second gives the outcome;
//            bit 4: no socket; bits 5-6: during the following wait the user dials (1), hangs up
//            (2) or changes the gateway (3); bit 7: the reply carries a connections text
//   byte 1   with bit 7: the text's length / 6 (so up to 1530 bytes: over 1400 the receive
//            fails, as a datagram too long for the buffer does), then that many bytes
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "app/monitor_state.h"
#include "net/exchange.h"
#include "net/poller.h"
#include "net/sockio.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/poller_effects_record.h"

enum { MAX_CYCLES = 600, MAX_INPUT = 16384, GIVE_UP = 240 };

enum Outcome { OUT_DOWN, OUT_UP, OUT_BUSY, OUT_OTHER, OUT_SILENCE, OUT_ERROR };

struct Cycle {
    Outcome outcome;
    bool retry;    // the first receive fails
    bool noSocket; // sockio gives no socket
    int action;    // 0 none, 1 dial, 2 hang up, 3 change the gateway
    std::string datagram;
};

static std::vector<Cycle> script;
static size_t cycleIndex; // the cycle the endpoint serves
static int receivesLeft;  // receive attempts of this cycle so far
static Socket openSocket; // the socket not yet closed, or NO_SOCKET
static Socket nextSocket;
static std::string lastHost;
static std::string lastRequest;
static bool requestSent;

// The scripted endpoint.

int socketLibraryStartup(void) {
    return 0;
}
int socketLibraryCleanup(void) {
    return 0;
}

Socket sockio(const char *host) {
    FUZZ_CHECK(openSocket == NO_SOCKET); // the previous cycle closed its socket
    FUZZ_CHECK(cycleIndex < script.size());
    lastHost = host;
    receivesLeft = 0;
    requestSent = false;
    if (script[cycleIndex].noSocket)
        return NO_SOCKET;
    openSocket = ++nextSocket;
    return openSocket;
}

int sendDatagram(Socket socket, const void *data, int length) {
    FUZZ_CHECK(socket == openSocket && socket != NO_SOCKET && !requestSent);
    FUZZ_CHECK(length > 0 && length <= REQUEST_SIZE);
    lastRequest.assign((const char *)data, (size_t)length);
    requestSent = true;
    return length;
}

int sReadT(Socket socket, char *buffer) {
    const Cycle &c = script[cycleIndex];
    receivesLeft++;
    FUZZ_CHECK(receivesLeft <= 2);
    FUZZ_CHECK(socket == openSocket || (socket == NO_SOCKET && c.noSocket));
    if (socket == NO_SOCKET || c.outcome == OUT_ERROR)
        return SREADT_ERROR;
    if (c.retry && receivesLeft == 1)
        return SREADT_ERROR;
    if (c.outcome == OUT_SILENCE)
        return SREADT_TIMEOUT;
    if (c.datagram.size() > RECEIVE_LIMIT)
        return SREADT_ERROR; // longer than the buffer: the receive call fails
    // Fill the buffer past the datagram, so that bytes never received would show.
    memset(buffer, '#', RECEIVE_LIMIT);
    memcpy(buffer, c.datagram.data(), c.datagram.size());
    return (int)c.datagram.size();
}

void closeSocket(Socket socket) {
    if (socket == NO_SOCKET)
        return;
    FUZZ_CHECK(socket == openSocket);
    openSocket = NO_SOCKET;
}

// The model of the poller's state and of the effects one cycle must have.

struct Model {
    int tray;
    int32_t busyCount;
    bool dialing;
    uint32_t interval;
    std::string last;
    std::string gateway;
    std::string pending;
    bool woken;
};

static Model model;
static std::vector<RecordedEffect> expected;

static std::string cut(const std::string &text, size_t size) {
    return text.substr(0, size - 1);
}

static void expectTray(const char *icon, const std::string &text) {
    expected.push_back({"tray", icon, cut(text, TRAY_TIP_SIZE)});
}

static void modelNeutral(const std::string &text) {
    if (model.tray == TRAY_NEUTRAL)
        return;
    model.dialing = false;
    expectTray(ICON2_NAT, text);
    model.tray = TRAY_NEUTRAL;
    expected.push_back({"disable", "", ""});
}

static void modelReply(const std::string &received) {
    std::string text(received.c_str()); // the text ends at the first NUL
    if (text.empty())
        return;
    char status = text[0];
    if (status == STATUS_DOWN || status == STATUS_UP) {
        bool up = status == STATUS_UP;
        std::string line = up ? "Connected" : "Disconnected";
        int state = up ? TRAY_ON : TRAY_OFF;
        model.busyCount = 0;
        model.dialing = false;
        if (model.tray != state) {
            expectTray(up ? ICON4_ON : ICON3_OFF, line);
            model.tray = state;
        }
        expected.push_back({"status", line, ""});
        std::string list = text.substr(1);
        if (list.empty() || list != model.last) {
            model.last = list;
            expected.push_back({"clear", "", ""});
            expected.push_back({"disable", "", ""});
            size_t start = 0, end;
            while ((end = list.find('\n', start)) != std::string::npos) {
                expected.push_back({"add", list.substr(start, end - start), ""});
                start = end + 1;
            }
        }
        model.interval = 10000;
    } else if (status == STATUS_BUSY) {
        if (model.busyCount < INT32_MAX)
            model.busyCount++;
        std::string line = cut("Sent command: " + model.pending, STATUS_TEXT_SIZE);
        if (model.tray != TRAY_BUSY) {
            expectTray(model.dialing ? ICON6_DIAL : ICON5_BUSY, line);
            expected.push_back({"disable", "", ""});
            model.tray = TRAY_BUSY;
        }
        expected.push_back({"status", line, ""});
        model.interval = 500;
    }
}

static void modelSilence(void) {
    std::string line;
    if (model.busyCount == 0) {
        line = cut("No response from " + model.gateway, STATUS_TEXT_SIZE);
        model.interval = 10000;
        modelNeutral(line);
    } else {
        line = cut("Server is busy" + std::string((size_t)model.busyCount, '.'), STATUS_TEXT_SIZE);
        model.busyCount++;
        model.interval = 500;
        if (model.busyCount >= GIVE_UP) {
            model.busyCount = 0;
            model.interval = 10000;
            modelNeutral(line);
        }
    }
    expected.push_back({"clear", "", ""});
    expected.push_back({"status", line, ""});
    model.last.clear();
}

static const std::string LONG_NAME(255, 'N');

// Runs at the start of each wait: the cycle just ended is checked, then the user acts.
static void afterCycle(int wait) {
    FUZZ_CHECK((size_t)wait == cycleIndex + 1);
    const Cycle &c = script[cycleIndex];
    FUZZ_CHECK(openSocket == NO_SOCKET);

    // The request and the host of this cycle.
    FUZZ_CHECK(lastHost == model.gateway);
    std::string request = model.woken ? model.pending : std::string(STATUS_QUERY);
    if (c.noSocket)
        FUZZ_CHECK(!requestSent);
    else
        FUZZ_CHECK(requestSent && lastRequest == request + std::string(1, '\0'));
    bool tooLong = c.outcome != OUT_SILENCE && c.datagram.size() > RECEIVE_LIMIT;
    bool firstFails = c.noSocket || c.outcome == OUT_ERROR || c.retry || tooLong;
    FUZZ_CHECK(receivesLeft == (firstFails ? 2 : 1));

    // The effects of this cycle against the model's.
    expected.clear();
    bool received = !c.noSocket && c.outcome != OUT_ERROR && c.outcome != OUT_SILENCE &&
                    c.datagram.size() <= RECEIVE_LIMIT;
    if (received)
        modelReply(c.datagram);
    else
        modelSilence();
    std::vector<RecordedEffect> effects = recordedEffects();
    FUZZ_CHECK(effects.size() == expected.size());
    for (size_t i = 0; i < effects.size(); i++) {
        FUZZ_CHECK(effects[i] == expected[i]);
        FUZZ_CHECK(effects[i].text.size() < STATUS_TEXT_SIZE || effects[i].kind == "add");
        FUZZ_CHECK(effects[i].tip.size() < TRAY_TIP_SIZE);
    }
    clearRecordedEffects();

    // The state the cycle leaves.
    FUZZ_CHECK(monitor.trayState == model.tray);
    FUZZ_CHECK(monitor.busyCount == model.busyCount);
    FUZZ_CHECK(monitor.busyCount >= 0 && monitor.busyCount < GIVE_UP + MAX_CYCLES);
    FUZZ_CHECK(monitor.dialing == model.dialing);
    FUZZ_CHECK(monitor.pollIntervalMs == model.interval);
    FUZZ_CHECK(monitor.pollIntervalMs == 500 || monitor.pollIntervalMs == 10000);
    FUZZ_CHECK(monitor.lastConnectionsText == model.last);

    // The user, during the wait: Dial and Hangup write the request and wake the poller.
    model.woken = false;
    if (c.action == 1 || c.action == 2) {
        const std::string &name = (cycleIndex % 2) ? LONG_NAME : std::string("My\xA0Provider");
        char pending[PENDING_COMMAND_SIZE];
        lockAcquire(monitor.stateLock);
        if (c.action == 1)
            formatRequest(monitor.pendingCommand, sizeof monitor.pendingCommand, NAMED_DIAL,
                          name.c_str());
        else
            formatRequest(monitor.pendingCommand, sizeof monitor.pendingCommand, NAMED_HANGUP,
                          name.c_str());
        copyText(pending, sizeof pending, monitor.pendingCommand);
        lockRelease(monitor.stateLock);
        model.pending = pending;
        monitor.dialing = c.action == 1;
        model.dialing = c.action == 1;
        model.woken = true; // the wait ends as a release of the semaphore ends it
    } else if (c.action == 3) {
        const char *next = model.gateway.empty() ? "gateway.example" : "";
        lockAcquire(monitor.stateLock);
        copyText(monitor.gateway, sizeof monitor.gateway, next);
        lockRelease(monitor.stateLock);
        model.gateway = next;
    }
    cycleIndex++;
}

// The poller's wait: the cycle is checked and the user acts; the last wait also asks the poller
// to stop, as a stop request arriving during it would.
int intervalWait(SemaphoreHandle semaphore, uint32_t ms) {
    FUZZ_CHECK(semaphore == monitor.wakeSemaphore);
    FUZZ_CHECK(ms == monitor.pollIntervalMs);
    afterCycle((int)cycleIndex + 1);
    if (cycleIndex == script.size()) {
        monitor.stopRequested = true;
        return WAIT_TAKEN;
    }
    return model.woken ? WAIT_TAKEN : WAIT_TIMED_OUT;
}

// The state at start-up, the lock and the semaphore made once.
static void resetMonitor(void) {
    if (monitor.stateLock == NULL)
        FUZZ_CHECK(monitorStartup() == 0);
    monitor.gateway[0] = '\0';
    monitor.pendingCommand[0] = '\0';
    monitor.dialing = false;
    monitor.busyCount = 0;
    monitor.stopRequested = false;
    monitor.pollIntervalMs = 10000;
    monitor.trayState = TRAY_NEUTRAL;
    monitor.lastConnectionsText[0] = '\0';
    clearRecordedEffects();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > MAX_INPUT)
        return 0;
    script.clear();
    size_t at = 0;
    while (at < size && script.size() < MAX_CYCLES) {
        uint8_t b = data[at++];
        Cycle c;
        c.outcome = (Outcome)(b & 7);
        c.retry = (b & 8) != 0;
        c.noSocket = (b & 16) != 0;
        c.action = (b >> 5) & 3;
        if ((b & 7) >= 6) {
            size_t repeat = 1 + (size_t)(at < size ? data[at++] : 0);
            Cycle r = c;
            r.outcome = (b & 7) == 6 ? OUT_SILENCE : OUT_BUSY;
            r.datagram = r.outcome == OUT_BUSY ? "2" : "";
            r.action = 0;
            for (size_t k = 0; k + 1 < repeat && script.size() < MAX_CYCLES - 1; k++)
                script.push_back(r);
            r.action = c.action;
            script.push_back(r);
            continue;
        }
        static const char STATUS_BYTES[] = {'0', '1', '2'};
        if (c.outcome <= OUT_BUSY)
            c.datagram = std::string(1, STATUS_BYTES[c.outcome]);
        else if (c.outcome == OUT_OTHER)
            c.datagram = std::string(1, (char)(at < size ? data[at++] : '7'));
        if ((b & 128) && at < size) {
            size_t length = (size_t)data[at++] * 6;
            std::string text;
            while (text.size() < length && at < size)
                text += (char)data[at++];
            c.datagram += text;
        }
        script.push_back(c);
    }
    if (script.empty())
        return 0;

    resetMonitor();
    copyText(monitor.gateway, sizeof monitor.gateway, "127.0.0.40");
    model = Model();
    model.tray = TRAY_NEUTRAL;
    model.interval = 10000;
    model.gateway = "127.0.0.40";
    cycleIndex = 0;
    openSocket = NO_SOCKET;
    FUZZ_CHECK(pollerMain(NULL) == 0);
    FUZZ_CHECK(cycleIndex == script.size());
    FUZZ_CHECK(openSocket == NO_SOCKET);
    return 0;
}
