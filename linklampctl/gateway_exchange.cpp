// linklampctl/gateway_exchange.cpp: the client's exchange with the gateway and the reading of
// its replies. The tray program keeps the core's exchangeStatus; this one tells an unresolvable
// name, a refusal, silence and an unreadable reply apart, waits for the reply in a way an
// interrupt ends, and reads the list of a busy reply too.
#include "linklampctl/gateway_exchange.h"

#include <string.h>

#include "app/text_format.h"
#include "app/text_rules.h"
#include "linklampctl/console.h"
#include "linklampctl/ctl.h"
#include "linklampctl/datagram.h"
#include "net/wake_on_lan.h"

// The longest wait between two receives of an exchange.
static const uint32_t REFUSAL_SLICE_MS = 50;

// The gateway's address and port, looked up at the first exchange.
static bool gatewayLookedUp = false;
static bool gatewayFound = false;
static uint32_t gatewayAddress;
static uint16_t gatewayPort;
static char gatewayProblem[512];

// The bytes of the last reply received, terminated, for the answers no GatewayView reads.
static char lastReply[REPLY_BUFFER_SIZE];
static int lastReplyCount = -1; // -1: none

// True when text can be given to the name look-up: a dotted address or a host name's characters
// (letters, digits, '-', '.', '_'). Anything else (a port, an IPv6 address, white space) is
// refused before any look-up.
static bool isHostText(const char *text) {
    if (text[0] == '\0')
        return false;
    for (const unsigned char *p = (const unsigned char *)text; *p != '\0'; p++) {
        bool letter = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z');
        bool digit = *p >= '0' && *p <= '9';
        if (!letter && !digit && *p != '-' && *p != '.' && *p != '_')
            return false;
    }
    return true;
}

// "1 second", "2.5 seconds": a time in milliseconds as the messages give it.
static void formatSeconds(char *out, size_t size, uint32_t ms) {
    unsigned whole = ms / 1000u, fraction = ms % 1000u;
    if (fraction == 0) {
        (void)formatText(out, size, "%u second%s", whole, whole == 1 ? "" : "s");
        return;
    }
    int digits = 3; // no trailing zeros after the point
    while (fraction % 10u == 0) {
        fraction /= 10u;
        digits--;
    }
    (void)formatText(out, size, "%u.%0*u seconds", whole, digits, fraction);
}

// True when text holds only digits and dots: it is meant as an address, never a host name.
static bool isDigitsAndDots(const char *text) {
    for (const char *p = text; *p != '\0'; p++)
        if (*p != '.' && (*p < '0' || *p > '9'))
            return false;
    return true;
}

// True when text (digits and dots) is four numbers from 0 to 255 joined by dots, without
// leading zeros (which other readers take for octal): the installers' rule.
static bool isDottedAddress(const char *text) {
    int parts = 0;
    const char *p = text;
    for (;;) {
        const char *start = p;
        unsigned number = 0;
        while (*p >= '0' && *p <= '9' && p - start < 4)
            number = number * 10u + (unsigned)(*p++ - '0');
        size_t digits = (size_t)(p - start);
        if (digits == 0 || digits > 3 || number > 255 || (digits > 1 && *start == '0'))
            return false;
        parts++;
        if (*p == '\0')
            return parts == 4;
        if (*p != '.' || parts == 4)
            return false;
        p++;
    }
}

bool lookUpTarget(const char *host, const char *what, uint32_t *address, char *problem,
                  size_t size) {
    if (!isHostText(host)) {
        (void)formatText(problem, size,
                         "could not send: %s '%s' is not an IPv4 address or host name", what, host);
        return false;
    }
    if (isDigitsAndDots(host) && !isDottedAddress(host)) {
        (void)formatText(problem, size,
                         "could not send: %s '%s' is not an IPv4 address: four numbers from 0 to "
                         "255 joined by dots",
                         what, host);
        return false;
    }
    // 255.255.255.255 is an address here (the magic packet's default target).
    if (isDigitsAndDots(host)) {
        (void)lookUpHostAddress(host, true, address);
        return true;
    }
    // A name: the resolver gets --timeout, as the exchange does.
    LookUpEnd end = datagramLookUp(host, ctl.timeoutMs, address);
    if (end == LOOKUP_TIMED_OUT) {
        char within[32];
        formatSeconds(within, sizeof within, ctl.timeoutMs);
        (void)formatText(problem, size,
                         "could not send: the look-up of '%s' (%s) took longer than %s "
                         "(--timeout)",
                         host, what, within);
        return false;
    }
    if (end != LOOKUP_FOUND) {
        (void)formatText(problem, size, "could not send: cannot resolve '%s' (%s)", host, what);
        return false;
    }
    return true;
}

// The port in network order as a number.
static unsigned portNumber(uint16_t port) {
    const unsigned char *bytes = (const unsigned char *)&port;
    return (unsigned)bytes[0] * 256u + bytes[1];
}

static bool lookUpGateway(void) {
    if (gatewayLookedUp)
        return gatewayFound;
    gatewayLookedUp = true;
    if (!lookUpTarget(ctl.gateway, "the gateway", &gatewayAddress, gatewayProblem,
                      sizeof gatewayProblem))
        return false;
    gatewayPort = datagramEchoPort();
    if (gatewayPort == 0) {
        copyText(gatewayProblem, sizeof gatewayProblem,
                 "could not send: the services database has no entry for echo/udp, the port of the "
                 "gateway");
        return false;
    }
    gatewayFound = true;
    return true;
}

static void clearView(GatewayView *view) {
    view->state = VIEW_NO_ANSWER;
    view->refused = false;
    view->sendFailed = false;
    view->hasList = false;
    view->cut = false;
    view->problem[0] = '\0';
    view->text[0] = '\0';
    view->count = 0;
}

static void noAnswer(GatewayView *view) {
    char within[32];
    formatSeconds(within, sizeof within, ctl.timeoutMs);
    view->state = VIEW_NO_ANSWER;
    (void)formatText(view->problem, sizeof view->problem, "no answer from %s within %s",
                     ctl.gateway, within);
}

static void refused(GatewayView *view) {
    view->state = VIEW_NO_ANSWER;
    view->refused = true;
    (void)formatText(view->problem, sizeof view->problem,
                     "no answer from %s: refused, nothing listens on its port %u (is the "
                     "status service running there?)",
                     ctl.gateway, portNumber(gatewayPort));
}

// The gateway's address is known, but the socket or the send failed: why in words when the error
// has them (a route that is gone: "network unreachable").
static void notSent(GatewayView *view, const char *why, int error) {
    view->state = VIEW_NOT_SENT;
    view->sendFailed = true;
    const char *words = datagramErrorWords(error);
    (void)formatText(view->problem, sizeof view->problem, "could not send to %s: %s (error %d)",
                     ctl.gateway, words != NULL ? words : why, error);
}

AskEnd askGateway(const char *request, GatewayView *view) {
    clearView(view);
    lastReplyCount = -1;
    if (!lookUpGateway()) {
        view->state = VIEW_NOT_SENT;
        copyText(view->problem, sizeof view->problem, gatewayProblem);
        return ASK_DONE;
    }
    int error = 0;
    Socket s = datagramOpen(gatewayAddress, gatewayPort, &error);
    if (s == NO_SOCKET) {
        notSent(view, "no socket", error);
        return ASK_DONE;
    }
    // The status query and the pages of usage and history ask again by default: a second ask
    // changes nothing, and a page dropped by the gateway's rate limit is still answered.
    bool query = strcmp(request, STATUS_QUERY) == 0 ||
                 strncmp(request, USAGE_WORD, strlen(USAGE_WORD)) == 0 ||
                 strncmp(request, HISTORY_WORD, strlen(HISTORY_WORD)) == 0;
    unsigned retries = ctl.retries >= 0 ? (unsigned)ctl.retries
                       : query          ? (unsigned)CTL_QUERY_RETRIES_DEFAULT
                                        : 0u;
    uint32_t start = consoleMilliseconds();
    int length = (int)strlen(request) + 1;
    AskEnd end = ASK_DONE;
    bool done = false;
    for (unsigned attempt = 0; attempt <= retries && !done; attempt++) {
        int sent = datagramSend(s, request, length, &error);
        if (sent == DATAGRAM_REFUSED) {
            refused(view); // the refusal of an earlier attempt
            break;
        }
        if (sent < 0 && attempt == 0) {
            notSent(view, "the request could not be sent", error);
            break;
        }
        // This attempt's share of the time; the last one waits to the end.
        uint32_t until = attempt == retries
                             ? ctl.timeoutMs
                             : (uint32_t)((uint64_t)ctl.timeoutMs * (attempt + 1) / (retries + 1));
        for (;;) {
            uint32_t elapsed = consoleMilliseconds() - start;
            if (elapsed >= until)
                break;
            // In slices, each followed by a receive: some socket layers (Wine's) report a
            // refusal only to a receive, never to the wait.
            uint32_t left = until - elapsed;
            ConsoleWake wake = consoleWait(s, left < REFUSAL_SLICE_MS ? left : REFUSAL_SLICE_MS);
            if (wake == CONSOLE_INTERRUPTED || wake == CONSOLE_OUTPUT_GONE) {
                end = wake == CONSOLE_INTERRUPTED ? ASK_INTERRUPTED : ASK_OUTPUT_GONE;
                done = true;
                break;
            }
            char reply[REPLY_BUFFER_SIZE];
            int n = datagramReceive(s, reply, &error);
            if (n >= 0) {
                terminateReply(reply, n);
                memcpy(lastReply, reply, (size_t)n + 1);
                lastReplyCount = n;
                readGatewayReply(reply, n, ctl.gateway, view);
                done = true;
                break;
            }
            if (n == DATAGRAM_REFUSED) {
                refused(view);
                done = true;
                break;
            }
            if (n == DATAGRAM_TOO_LONG) {
                view->state = VIEW_UNREADABLE;
                (void)formatText(view->problem, sizeof view->problem,
                                 "unreadable reply from %s: it is longer than %d bytes",
                                 ctl.gateway, (int)RECEIVE_LIMIT);
                done = true;
                break;
            }
            // Nothing (yet), or a failed receive: go on waiting.
        }
        if (!done && attempt == retries)
            noAnswer(view);
    }
    datagramClose(s);
    if (end != ASK_DONE)
        clearView(view);
    return end;
}

const char *lastReplyBytes(int *count) {
    *count = lastReplyCount;
    return lastReplyCount >= 0 ? lastReply : NULL;
}

bool askDetails(DetailsView *details) {
    static GatewayView scratch; // large: a full list's room
    clearDetails(details);
    for (int page = 1; page <= DETAILS_MAX_PAGES; page++) {
        char request[DETAILS_REQUEST_SIZE];
        formatDetailsRequest(page, request, sizeof request);
        if (askGateway(request, &scratch) != ASK_DONE || lastReplyCount < 0)
            break;
        if (readDetailsAnswer(lastReply, lastReplyCount, page, details) != DETAILS_READ)
            break;
        if (page >= details->pages)
            break;
    }
    return details->pages > 0;
}

bool sendWakePacket(char *problem, size_t size) {
    uint32_t address;
    const char *host = ctl.wakeHost[0] != '\0' ? ctl.wakeHost : "255.255.255.255";
    if (!lookUpTarget(host, "--to", &address, problem, size))
        return false;
    uint16_t port;
    if (ctl.wakePort != 0) {
        unsigned char bytes[2] = {(unsigned char)(ctl.wakePort >> 8),
                                  (unsigned char)(ctl.wakePort & 0xFF)};
        memcpy(&port, bytes, sizeof port);
    } else {
        port = datagramEchoPort();
        if (port == 0) {
            copyText(problem, size,
                     "could not send: the services database has no entry for echo/udp, the "
                     "magic packet's port");
            return false;
        }
    }
    int error = 0;
    Socket s = datagramOpen(address, port, &error);
    if (s == NO_SOCKET) {
        (void)formatText(problem, size, "could not send the magic packet to %s: error %d", host,
                         error);
        return false;
    }
    unsigned char packet[MAGIC_PACKET_SIZE];
    buildMagicPacket(ctl.mac, packet);
    int sent = datagramSend(s, packet, (int)sizeof packet, &error);
    datagramClose(s);
    if (sent != (int)sizeof packet) {
        (void)formatText(problem, size, "could not send the magic packet to %s: error %d", host,
                         error);
        return false;
    }
    return true;
}
