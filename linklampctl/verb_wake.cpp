// linklampctl/verb_wake.cpp: wake, by a magic packet from here or by the gateway, and its
// --wait-up for the machine to accept a connection.
#include "app/text_format.h"
#include "linklampctl/console.h"
#include "linklampctl/ctl.h"
#include "linklampctl/report.h"
#include "linklampctl/verb_parts.h"
#include "linklampctl/tcp_probe.h"

// --wait-up: tries a TCP connection to ctl.upHost:ctl.upPort about once a second until one is
// accepted (CTL_OK) or ctl.upSeconds have passed (CTL_BUSY).
static int waitUntilUp(void) {
    uint32_t address;
    char problem[512];
    if (!lookUpTarget(ctl.upHost, "--wait-up's host", &address, problem, sizeof problem)) {
        reportProblem(problem);
        return CTL_NOT_SENT;
    }
    const unsigned char *bytes = (const unsigned char *)&address;
    char dotted[16];
    (void)formatText(dotted, sizeof dotted, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    uint32_t start = consoleMilliseconds();
    uint32_t limit = ctl.upSeconds * 1000u;
    for (;;) {
        uint32_t elapsed = consoleMilliseconds() - start;
        uint32_t left = elapsed < limit ? limit - elapsed : 0;
        uint32_t slice = left < (uint32_t)CTL_UP_PROBE_MS ? left : (uint32_t)CTL_UP_PROBE_MS;
        uint32_t tryStart = consoleMilliseconds();
        int probe = tcpProbe(dotted, ctl.upPort, slice > 0 ? slice : 1);
        if (probe == TCP_PROBE_UP)
            return CTL_OK;
        if (consoleMilliseconds() - start >= limit)
            break;
        // A refused connection returns at once: wait out the rest of the second.
        uint32_t spent = consoleMilliseconds() - tryStart;
        if (spent < slice)
            consoleSleep(slice - spent);
        if (consoleMilliseconds() - start >= limit)
            break;
    }
    char text[CTL_HOST_SIZE + 96];
    (void)formatText(text, sizeof text, "%s:%u did not accept a connection within %u %s",
                     ctl.upHost, ctl.upPort, ctl.upSeconds, secondsWord(ctl.upSeconds));
    reportProblem(text);
    return CTL_BUSY;
}

// wake NAME --via-gateway: one "wake NAME" request; the gateway answers it with its status.
static int wakeViaGateway(void) {
    char wireName[WIRE_NAME_SIZE];
    wireNameOf(ctl.name, wireName);
    char request[REQUEST_SIZE];
    formatRequest(request, sizeof request, NAMED_WAKE, wireName);
    askGateway(request, &verbView);
    if (!answered(&verbView)) {
        reportViewProblem(&verbView);
        return stateExit(verbView.state);
    }
    return CTL_OK;
}

int runWake(void) {
    if (ctl.viaGateway) {
        int code = wakeViaGateway();
        return code == CTL_OK && ctl.waitUp ? waitUntilUp() : code;
    }
    char problem[512];
    if (!sendWakePacket(problem, sizeof problem)) {
        reportProblem(problem);
        return CTL_NOT_SENT;
    }
    return ctl.waitUp ? waitUntilUp() : CTL_OK;
}
