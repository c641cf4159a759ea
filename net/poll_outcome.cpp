// net/poll_outcome.cpp: the table of what one poll shows.
#include "net/poll_outcome.h"

#include <string.h>

#include "app/text_format.h"

PollOutcome pollOutcome(PollHeard heard, int32_t *busyCount, bool dialing) {
    PollOutcome o = {LAMP_KEPT, LINE_KEPT, LIST_KEPT, 0, false, 0};
    if (heard == HEARD_DOWN || heard == HEARD_UP) {
        o.intervalMs = pollCadenceStep(busyCount, SEEN_STATE).intervalMs;
        o.lamp = heard == HEARD_UP ? LAMP_ON : LAMP_OFF;
        o.line = heard == HEARD_UP ? LINE_CONNECTED : LINE_DISCONNECTED;
        o.list = LIST_TAKEN;
        o.endsDial = true;
    } else if (heard == HEARD_BUSY) {
        o.intervalMs = pollCadenceStep(busyCount, SEEN_BUSY).intervalMs;
        o.lamp = dialing ? LAMP_DIAL : LAMP_BUSY;
        o.line = LINE_SENT_COMMAND;
    } else if (heard == HEARD_SILENCE) {
        int32_t before = *busyCount;
        PollStep step = pollCadenceStep(busyCount, SEEN_SILENCE);
        o.intervalMs = step.intervalMs;
        o.list = LIST_DROPPED;
        if (!step.busy && !step.gaveUp) {
            o.lamp = LAMP_NEUTRAL;
            o.line = LINE_NO_RESPONSE;
            o.endsDial = true;
        } else {
            // The dots count the busy polls before this one.
            o.line = LINE_SERVER_BUSY;
            o.dots = before < OUTCOME_BUSY_DOTS_MAX ? (int)before : OUTCOME_BUSY_DOTS_MAX;
            if (step.gaveUp) {
                o.lamp = LAMP_NEUTRAL;
                o.endsDial = true;
            }
        }
    }
    return o;
}

int formatOutcomeLine(const PollOutcome *outcome, const char *pending, const char *gateway,
                      char *out, size_t size) {
    switch (outcome->line) {
    case LINE_DISCONNECTED:
        return formatText(out, size, "Disconnected");
    case LINE_CONNECTED:
        return formatText(out, size, "Connected");
    case LINE_SENT_COMMAND:
        return formatText(out, size, "Sent command: %s", pending);
    case LINE_NO_RESPONSE:
        return formatText(out, size, "No response from %s", gateway);
    case LINE_SERVER_BUSY: {
        int length = formatText(out, size, "Server is busy");
        if (length < 0)
            length = 0;
        size_t room = size - 1 - (size_t)length;
        size_t dots = (size_t)outcome->dots < room ? (size_t)outcome->dots : room;
        memset(out + length, '.', dots);
        out[(size_t)length + dots] = '\0';
        return length + (int)dots;
    }
    case LINE_KEPT:
        break;
    }
    out[0] = '\0';
    return 0;
}
