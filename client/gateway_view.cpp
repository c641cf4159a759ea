// client/gateway_view.cpp: reading a reply of the gateway into what it says.
#include "client/gateway_view.h"

#include <string.h>

#include "app/text_format.h"
#include "app/text_rules.h"

// Fills the entries of view from its text, each read back as the tray program's list holds it
// (at most 255 bytes) before the name is taken by the active / idle rule.
static void readEntries(GatewayView *view) {
    size_t offset = 0;
    const char *entry;
    size_t length;
    view->count = 0;
    while (view->count < VIEW_MAX_CONNECTIONS && nextEntry(view->text, &offset, &entry, &length)) {
        char listed[WIRE_NAME_SIZE];
        size_t kept = length < sizeof listed - 1 ? length : sizeof listed - 1;
        memcpy(listed, entry, kept);
        listed[kept] = '\0';
        ViewConnection *c = &view->connections[view->count++];
        c->up = takeConnectionName(listed, c->wireName, sizeof c->wireName);
        copyText(c->name, sizeof c->name, c->wireName);
        nbspToSpaces(c->name);
    }
    view->cut = view->text[0] != '\0' && view->text[strlen(view->text) - 1] != '\n';
}

void readGatewayReply(const char *reply, int count, const char *gateway, GatewayView *view) {
    if (count == 0) {
        view->state = VIEW_UNREADABLE;
        (void)formatText(view->problem, sizeof view->problem,
                         "unreadable reply from %s: it is empty", gateway);
        return;
    }
    char first = reply[0];
    if (first != STATUS_DOWN && first != STATUS_UP && first != STATUS_BUSY) {
        view->state = VIEW_UNREADABLE;
        (void)formatText(
            view->problem, sizeof view->problem,
            "unreadable reply from %s: it begins with the byte 0x%02x, no status this client knows",
            gateway, (unsigned)(unsigned char)first);
        return;
    }
    view->state = first == STATUS_UP ? VIEW_UP : first == STATUS_DOWN ? VIEW_DOWN : VIEW_BUSY;
    copyText(view->text, sizeof view->text, reply + 1);
    readEntries(view);
    view->hasList = view->state != VIEW_BUSY || view->count > 0;
    if (view->cut)
        (void)formatText(view->problem, sizeof view->problem,
                         "the reply of %s does not end with a line feed: the text after its last "
                         "entry was left off",
                         gateway);
}

int findConnection(const GatewayView *view, const char *wireName) {
    for (int i = 0; i < view->count; i++)
        if (strcmp(view->connections[i].wireName, wireName) == 0)
            return i;
    return -1;
}

PollHeard viewHeard(ViewState state) {
    switch (state) {
    case VIEW_DOWN:
        return HEARD_DOWN;
    case VIEW_UP:
        return HEARD_UP;
    case VIEW_BUSY:
        return HEARD_BUSY;
    case VIEW_NO_ANSWER:
    case VIEW_NOT_SENT:
        return HEARD_SILENCE;
    case VIEW_UNREADABLE:
        break;
    }
    return HEARD_OTHER;
}

const char *stateWord(ViewState state) {
    switch (state) {
    case VIEW_DOWN:
        return "disconnected";
    case VIEW_UP:
        return "connected";
    case VIEW_BUSY:
        return "busy";
    case VIEW_NO_ANSWER:
        return "no answer";
    case VIEW_UNREADABLE:
        return "unreadable reply";
    case VIEW_NOT_SENT:
        break;
    }
    return "could not send";
}
