// net/exchange.cpp: one status exchange, the request texts and the reading of replies and entries.
#include "net/exchange.h"

#include <string.h>

#include "app/text_format.h"
#include "app/text_rules.h"

ExchangeOutcome exchangeStatus(const char *gateway, const char *request, char *reply,
                               Socket *socket) {
    reply[0] = '\0';
    Socket s = sockio(gateway);
    *socket = s;
    if (s != NO_SOCKET)
        (void)sendDatagram(s, request, (int)strlen(request) + 1);
    // Without a socket both attempts fail at once, each with its diagnostic.
    int received = sReadT(s, reply);
    if (received == SREADT_ERROR)
        received = sReadT(s, reply);
    if (received >= 0) {
        terminateReply(reply, received);
        return EXCHANGE_REPLY;
    }
    reply[0] = '\0';
    return received == SREADT_TIMEOUT ? EXCHANGE_TIMEOUT : EXCHANGE_ERROR;
}

void terminateReply(char *reply, int count) {
    if (count < 0)
        count = 0;
    if (count > RECEIVE_LIMIT)
        count = RECEIVE_LIMIT;
    reply[count] = '\0';
}

const char *requestWord(NamedRequest request) {
    switch (request) {
    case NAMED_DIAL:
        return "dial ";
    case NAMED_HANGUP:
        return "hangup ";
    case NAMED_WAKE:
        return "wake ";
    }
    return ""; // no request of this program has another value
}

int formatRequest(char *out, size_t size, NamedRequest request, const char *name) {
    int n = formatText(out, size, "%s%s", requestWord(request), name);
    return n < 0 ? 0 : n;
}

void spacesToNbsp(char *text) {
    for (; *text != '\0'; text++)
        if (*text == ' ')
            *text = (char)0xA0;
}

bool nextEntry(const char *text, size_t *offset, const char **entry, size_t *length) {
    const char *start = text + *offset;
    const char *end = strchr(start, '\n');
    if (end == NULL)
        return false;
    *entry = start;
    *length = (size_t)(end - start);
    *offset += *length + 1;
    return true;
}

bool takeConnectionName(const char *entry, char *name, size_t nameSize) {
    if (nameSize == 0)
        return false;
    size_t n = strnlen(entry, nameSize - 1);
    memcpy(name, entry, n);
    name[n] = '\0';
    spacesToNbsp(name);
    if (name[0] != '<')
        return false;
    const char *run = name + 1;
    while (*run != '\0' && isWhiteSpace(*run))
        run++;
    size_t runLength = 0;
    while (run[runLength] != '\0' && !isWhiteSpace(run[runLength]))
        runLength++;
    if (runLength == 0)
        return false; // "<" alone, or only white space after it: an idle entry
    const char *close = (const char *)memchr(run, '>', runLength);
    if (close != NULL)
        runLength = (size_t)(close - run);
    memmove(name, run, runLength);
    name[runLength] = '\0';
    return true;
}
