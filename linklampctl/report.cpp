// linklampctl/report.cpp: reading replies into connections and printing them. JSON goes through
// nlohmann::json, which does all the quoting and escaping.
#include "linklampctl/report.h"

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <string>

#include <nlohmann/json.hpp>

#include "app/text_rules.h"

// Fills the entries of view from its connections text, each read back as the tray program's list
// holds it (at most 255 bytes) before the name is taken by the active / idle rule.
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
        for (char *p = c->name; *p != '\0'; p++)
            if (*p == (char)0xA0)
                *p = ' ';
    }
}

void askGateway(const char *gateway, const char *request, GatewayView *view) {
    char reply[REPLY_BUFFER_SIZE];
    Socket s;
    ExchangeOutcome outcome = exchangeStatus(gateway, request, reply, &s);
    closeSocket(s);
    view->text[0] = '\0';
    view->count = 0;
    if (outcome != EXCHANGE_REPLY) {
        view->state = VIEW_NO_ANSWER;
        return;
    }
    switch (reply[0]) {
    case STATUS_DOWN:
    case STATUS_UP:
        view->state = reply[0] == STATUS_UP ? VIEW_UP : VIEW_DOWN;
        copyText(view->text, sizeof view->text, reply + 1);
        readEntries(view);
        break;
    case STATUS_BUSY:
        view->state = VIEW_BUSY;
        break;
    default:
        view->state = VIEW_UNREADABLE;
        break;
    }
}

int findConnection(const GatewayView *view, const char *wireName) {
    for (int i = 0; i < view->count; i++)
        if (strcmp(view->connections[i].wireName, wireName) == 0)
            return i;
    return -1;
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
        break;
    }
    return "unreadable reply";
}

static bool hasList(const GatewayView *view) {
    return view->state == VIEW_DOWN || view->state == VIEW_UP;
}

// Writes a name's bytes as they are, but for control bytes (below 0x20, and 0x7F), which are
// written as '?': a gateway's reply must not be able to send escape sequences to a terminal.
// The exact bytes are in the JSON output's name_hex.
static void writeBytes(const char *text) {
    for (const unsigned char *p = (const unsigned char *)text; *p != '\0'; p++)
        fputc(*p < 0x20 || *p == 0x7F ? '?' : *p, stdout);
}

void printStatusPlain(const GatewayView *view) {
    printf("%s\n", stateWord(view->state));
    if (hasList(view)) {
        for (int i = 0; i < view->count; i++) {
            fputs(view->connections[i].up ? "up " : "down ", stdout);
            writeBytes(view->connections[i].name);
            fputc('\n', stdout);
        }
    }
    fflush(stdout);
}

void printWatchPlain(const GatewayView *view, const char *time) {
    printf("%s %s", time, stateWord(view->state));
    if (hasList(view)) {
        for (int i = 0; i < view->count; i++) {
            fputs(i == 0 ? ": " : ", ", stdout);
            writeBytes(view->connections[i].name);
            fputs(view->connections[i].up ? " up" : " down", stdout);
        }
    }
    fputc('\n', stdout);
    fflush(stdout);
}

// True when the bytes of text are well-formed UTF-8: no overlong forms, no surrogates, nothing
// above U+10FFFF.
static bool isUtf8(const char *text) {
    const unsigned char *p = (const unsigned char *)text;
    while (*p != '\0') {
        unsigned c = *p;
        int follow;
        unsigned lowest;
        if (c < 0x80) {
            p++;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            follow = 1, lowest = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            follow = 2, lowest = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            follow = 3, lowest = 0x10000;
        } else {
            return false;
        }
        unsigned code = c & (0x3Fu >> follow);
        for (int i = 1; i <= follow; i++) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (p[i] & 0x3Fu);
        }
        if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        p += follow + 1;
    }
    return true;
}

// The name as JSON text: as it is when it is UTF-8, else each byte as the character of the same
// number (0x80 and above become two bytes of UTF-8).
static std::string nameText(const char *name) {
    if (isUtf8(name))
        return std::string(name);
    std::string out;
    for (const unsigned char *p = (const unsigned char *)name; *p != '\0'; p++) {
        if (*p < 0x80) {
            out += (char)*p;
        } else {
            out += (char)(0xC0 | (*p >> 6));
            out += (char)(0x80 | (*p & 0x3F));
        }
    }
    return out;
}

static std::string hexText(const char *name) {
    std::string out;
    for (const unsigned char *p = (const unsigned char *)name; *p != '\0'; p++) {
        out += hexDigitChar(*p >> 4);
        out += hexDigitChar(*p);
    }
    return out;
}

static nlohmann::ordered_json connectionJson(const ViewConnection *c) {
    nlohmann::ordered_json entry;
    entry["name"] = nameText(c->name);
    entry["name_hex"] = hexText(c->name);
    entry["up"] = c->up;
    return entry;
}

static void writeJsonLine(const nlohmann::ordered_json &object) {
    std::string line = object.dump();
    fwrite(line.data(), 1, line.size(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

void fillStatusJson(nlohmann::ordered_json *out, const GatewayView *view, const char *gateway,
                    const char *time) {
    nlohmann::ordered_json &object = *out;
    if (time != NULL)
        object["time"] = time;
    object["gateway"] = nameText(gateway);
    object["state"] = stateWord(view->state);
    if (hasList(view)) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (int i = 0; i < view->count; i++)
            list.push_back(connectionJson(&view->connections[i]));
        object["connections"] = list;
    }
}

void printStatusJson(const GatewayView *view, const char *gateway, const char *time) {
    nlohmann::ordered_json object;
    fillStatusJson(&object, view, gateway, time);
    writeJsonLine(object);
}

void printNames(const GatewayView *view, bool json) {
    for (int i = 0; i < view->count; i++) {
        if (json) {
            writeJsonLine(connectionJson(&view->connections[i]));
        } else {
            writeBytes(view->connections[i].name);
            fputc('\n', stdout);
        }
    }
    fflush(stdout);
}

void formatUtcTime(char *out, size_t size) {
    time_t now = time(NULL);
    struct tm *utc = gmtime(&now); // the client has one thread
    if (utc == NULL || strftime(out, size, "%Y-%m-%dT%H:%M:%SZ", utc) == 0)
        snprintf(out, size, "%ld", (long)now);
}
