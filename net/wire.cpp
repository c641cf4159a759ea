// net/wire.cpp: the request texts, the reading of replies and entries, and the magic packet.
#include "net/wire.h"

#include <string.h>

#include "app/text_format.h"
#include "app/text_rules.h"

// Formats and takes apart the texts of the status exchange and fills the Wake-on-LAN packet,
// working in the callers' buffers and keeping no state. terminateReply clamps count, so a negative
// receive result gives an empty text and a full datagram puts its NUL at index RECEIVE_LIMIT. That
// NUL matters because nextEntry and takeConnectionName scan to the end of their text.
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
        return DIAL_WORD;
    case NAMED_HANGUP:
        return HANGUP_WORD;
    case NAMED_WAKE:
        return WAKE_WORD;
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

void nbspToSpaces(char *text) {
    for (; *text != '\0'; text++)
        if (*text == (char)0xA0)
            *text = ' ';
}

bool nextEntry(const char *text, size_t *offset, const char **entry, size_t *length) {
    const char *start = text + *offset;
    // For "<A>\nB\n" the calls give length 3 and offset 4, then length 1 and offset 6, then false
    // with the outputs untouched.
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
    // Reads up to the NUL and does not stop at a line feed, so entry should be a single terminated
    // entry.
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
    // "<ISP>" gives the run "ISP>" of length 4, cut to 3 at the '>'. The run lies inside name
    // itself, hence memmove.
    const char *close = (const char *)memchr(run, '>', runLength);
    if (close != NULL)
        runLength = (size_t)(close - run);
    memmove(name, run, runLength);
    name[runLength] = '\0';
    return true;
}

void buildMagicPacket(const uint32_t mac[6], unsigned char packet[MAGIC_PACKET_SIZE]) {
    memset(packet, 0xFF, 6);
    // The last index written is 6 + 15 * 6 + 5 = 101, which fills the packet's 102 bytes exactly.
    for (int copy = 0; copy < 16; copy++)
        for (int i = 0; i < 6; i++)
            packet[6 + copy * 6 + i] = (unsigned char)(mac[i] & 0xFF);
}
