// linklamp-web/names.cpp: connection and host names between the gateway's bytes and the page:
// shown by the gateway's code page, taken back from a control request as their exact bytes.
#include "linklamp-web/web.h"

#include <netdb.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "app/text_format.h"
#include "app/text_rules.h"

namespace {

// True when bytes is a name a control request may carry: 1 to WIRE_NAME_SIZE - 1 bytes, none of
// them a control byte.
bool nameBytesAllowed(const std::string &bytes) {
    if (bytes.empty() || bytes.size() >= WIRE_NAME_SIZE)
        return false;
    for (unsigned char ch : bytes)
        if (ch < 0x20 || ch == 0x7F)
            return false;
    return true;
}

// True when the gateway setting is this machine: loopback, by address or as "localhost".
bool gatewayIsLocal(const std::string &gateway) {
    if (strcasecmp(gateway.c_str(), "localhost") == 0)
        return true;
    return gateway.compare(0, 4, "127.") == 0;
}

} // namespace

std::string webShownName(const std::string &bytes) {
    char text[4 * WIRE_NAME_SIZE];
    decodeName(web.config.codepage, bytes.c_str(), false, text, sizeof text);
    return text;
}

std::string webNameHex(const std::string &bytes) {
    std::string out;
    for (unsigned char ch : bytes) {
        out += hexDigitChar(ch >> 4);
        out += hexDigitChar(ch);
    }
    return out;
}

int webTakeControlName(const std::string *text, const std::string *hex, ControlJob *job) {
    std::string bytes;
    if (hex != NULL) {
        if (hex->size() % 2 != 0)
            return -1;
        for (size_t i = 0; i < hex->size(); i += 2) {
            unsigned char value;
            if (!hexPairValue(hex->c_str() + i, &value))
                return -1;
            bytes += (char)value;
        }
    } else if (text != NULL) {
        if (!nameBytesAllowed(*text))
            return -1;
        char encoded[WIRE_NAME_SIZE];
        // A character the code page lacks names nothing the gateway can list: the text is
        // kept as it is and finds no name (404).
        if (encodeName(web.config.codepage, text->c_str(), encoded, sizeof encoded) < 0)
            bytes = *text;
        else
            bytes = encoded;
    } else {
        return -1;
    }
    if (!nameBytesAllowed(bytes))
        return -1;
    job->wire = bytes;
    spacesToNbsp(&job->wire[0]);
    job->name = text != NULL && hex == NULL ? *text : webShownName(bytes);
    return 0;
}

std::string webGatewayName(void) {
    const WebConfig &config = web.config;
    if (!gatewayIsLocal(config.gateway))
        return config.gateway;
    for (const std::string &name : config.serverNames)
        if (strcasecmp(name.c_str(), "localhost") != 0)
            return name;
    char host[256];
    if (gethostname(host, sizeof host) != 0)
        return config.gateway;
    host[sizeof host - 1] = '\0';
    return host;
}
