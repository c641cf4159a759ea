// linklamp-web/request_rules.cpp: the rules a request's headers keep before any handler reads
// them: nothing that two HTTP parsers (a proxy's and libmicrohttpd's) could read two ways.
#include <string.h>
#include <strings.h>

#include <microhttpd.h>
#include <sodium.h>

#include "linklamp-web/access_policy.h"
#include "linklamp-web/web.h"

namespace {

enum { HEADERS_MAX = 100 }; // header lines of one request; a browser sends about 15

// Where one header's name and value lie in the connection's read buffer.
struct HeaderPlace {
    const char *key;
    const char *value;
    size_t valueSize;
};

// What the headers of one request hold, gathered by countHeader.
struct HeaderTally {
    int host;
    int contentLength;
    int transferEncoding;
    int authorization;
    bool otherCoding; // a Transfer-Encoding other than plain "chunked"
    bool nul;         // a NUL inside a header's name or value
    bool basicNul;    // Basic credentials that decode to bytes with a NUL
    size_t count;
    HeaderPlace places[HEADERS_MAX];
};

// True when value (size bytes) is "Basic " and base64 that decodes to bytes holding a NUL,
// which libmicrohttpd's reader would cut the user name or password at. Credentials that do not
// decode are left to that reader, which refuses them.
bool basicCredentialsHoldNul(const char *value, size_t size) {
    static const char SCHEME[] = "Basic ";
    const size_t schemeSize = sizeof SCHEME - 1;
    if (size < schemeSize || strncasecmp(value, SCHEME, schemeSize) != 0)
        return false;
    size_t at = schemeSize;
    while (at < size && value[at] == ' ')
        at++;
    unsigned char decoded[WEB_MEMORY_PER_CONNECTION];
    size_t decodedSize = 0;
    if (sodium_base642bin(decoded, sizeof decoded, value + at, size - at, NULL, &decodedSize, NULL,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return false;
    bool nul = memchr(decoded, '\0', decodedSize) != NULL;
    sodium_memzero(decoded, decodedSize);
    return nul;
}

enum MHD_Result countHeader(void *cls, enum MHD_ValueKind, const char *key, size_t keySize,
                            const char *value, size_t valueSize) {
    HeaderTally *t = (HeaderTally *)cls;
    if (value == NULL)
        valueSize = 0;
    if (memchr(key, '\0', keySize) != NULL || strlen(key) != keySize ||
        (valueSize > 0 && (memchr(value, '\0', valueSize) != NULL || strlen(value) != valueSize)))
        t->nul = true;
    if (t->count < HEADERS_MAX)
        t->places[t->count] = HeaderPlace{key, value, valueSize};
    t->count++;
    if (strcasecmp(key, "Host") == 0) {
        t->host++;
    } else if (strcasecmp(key, "Content-Length") == 0) {
        t->contentLength++;
    } else if (strcasecmp(key, "Transfer-Encoding") == 0) {
        t->transferEncoding++;
        if (valueSize != 7 || strncasecmp(value, "chunked", 7) != 0)
            t->otherCoding = true;
    } else if (strcasecmp(key, "Authorization") == 0) {
        t->authorization++;
        if (valueSize > 0 && basicCredentialsHoldNul(value, valueSize))
            t->basicNul = true;
    }
    return MHD_YES;
}

// True when bytes the parser did not keep hide between the parsed parts of the head: a NUL
// inside a value (or the version) cuts it there for every reader of the parsed text, while the
// bytes after it up to the line end are still on the wire for a proxy in front to read. The
// library (0.9.75) parses the head in place in the connection's read buffer, from method (its
// start) for the head's size: a name and its value point there, the line ends turned to NULs, so
// from the end of one value (or of the version) to the next name lie only its line end (LF or
// CR LF), and after the last one the line end and the empty line. A folded line (obs-fold) is
// joined elsewhere and so counts as hidden bytes too: it is refused, as HTTP/1.1 allows.
bool hiddenBytes(const HeaderTally &t, const char *method, size_t headSize, const char *version) {
    const char *end = method + headSize;
    const char *at = version + strlen(version); // the end of the request line's text
    if (at < method || at > end)
        return true;
    for (size_t i = 0; i < t.count; i++) {
        const HeaderPlace &p = t.places[i];
        if (p.key < at + 1 || p.key - at > 2 || p.value < p.key || p.value + p.valueSize > end)
            return true;
        at = p.value + p.valueSize;
    }
    return end - at < 2 || end - at > 4;
}

} // namespace

const char *requestDoubt(void *connection, const char *method, const char *version) {
    struct MHD_Connection *c = (struct MHD_Connection *)connection;
    HeaderTally t;
    memset(&t, 0, sizeof t);
    MHD_get_connection_values_n(c, MHD_HEADER_KIND, countHeader, &t);
    if (t.count > HEADERS_MAX)
        return "more than 100 header lines";
    const union MHD_ConnectionInfo *head =
        MHD_get_connection_info(c, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
    if (t.nul || head == NULL || hiddenBytes(t, method, head->header_size, version))
        return "a NUL inside the request's head, or a folded header line";
    if (t.host > 1)
        return "more than one Host header";
    if (t.contentLength > 1)
        return "more than one Content-Length header";
    if (t.transferEncoding > 1)
        return "more than one Transfer-Encoding header";
    if (t.transferEncoding > 0 && t.contentLength > 0)
        return "Content-Length together with Transfer-Encoding";
    if (t.otherCoding)
        return "a Transfer-Encoding other than chunked";
    if (t.authorization > 1)
        return "more than one Authorization header";
    if (t.basicNul)
        return "a NUL inside the Basic credentials";
    return NULL;
}
