// tests/fuzz/command_line_fuzz.cpp: fuzz target for parseCommandLine: the gateway and the MAC
// text it keeps, macValid, its result and the MAC format message.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "app/monitor_state.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/diag_record.h"
#include "tests/support/test_state.h"

enum { MAX_COMMAND_LINE = 2048 };

static const char MAC_FORMAT_MESSAGE[] = "ERROR: MAC Address format: xx-xx-xx-xx-xx-xx";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > MAX_COMMAND_LINE)
        return 0;
    std::string line((const char *)data, strnlen((const char *)data, size));
    resetMonitorForTest();
    int result = parseCommandLine(line.c_str());

    size_t gatewayLength = strnlen(monitor.gateway, sizeof monitor.gateway);
    size_t macTextLength = strnlen(monitor.macText, sizeof monitor.macText);
    FUZZ_CHECK(gatewayLength <= GATEWAY_SIZE - 1);
    FUZZ_CHECK(macTextLength <= MAC_TEXT_SIZE - 1);
    FUZZ_CHECK(strchr(monitor.gateway, ' ') == NULL);

    // The gateway is the text before the first space, the MAC text all that follows it.
    size_t space = line.find(' ');
    bool macPresent = space != std::string::npos;
    FUZZ_CHECK(monitor.gateway == line.substr(0, space).substr(0, GATEWAY_SIZE - 1));
    if (macPresent)
        FUZZ_CHECK(monitor.macText == line.substr(space + 1).substr(0, MAC_TEXT_SIZE - 1));
    else
        FUZZ_CHECK(macTextLength == 0);

    // macValid says exactly that the kept MAC text parses, and the fields are its fields.
    bool valid = monitor.macValid;
    uint32_t fields[6];
    memcpy(fields, monitor.mac, sizeof fields);
    if (macPresent) {
        bool parses = parseMacText(monitor.macText) == 6;
        FUZZ_CHECK(valid == parses);
        if (parses)
            FUZZ_CHECK(memcmp(fields, monitor.mac, sizeof fields) == 0);
    } else {
        FUZZ_CHECK(!valid);
    }

    // -1 and the message box exactly when a MAC text was given and did not parse.
    bool failed = macPresent && !valid;
    FUZZ_CHECK(result == (failed ? -1 : 0));
    std::vector<std::string> messages = recordedMessages();
    FUZZ_CHECK(messages.size() == (failed ? 1u : 0u));
    if (failed)
        FUZZ_CHECK(messages[0] == MAC_FORMAT_MESSAGE);
    FUZZ_CHECK(recordedDebugLines().empty());
    return 0;
}
