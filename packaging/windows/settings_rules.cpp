// packaging/windows/settings_rules.cpp: the gateway and MAC rules of the installers.
#include "packaging/windows/settings_rules.h"

#include <string.h>

#include "app/text_rules.h"

// Copies text without white space at either end into out (SETTINGS_TEXT_SIZE bytes); returns
// the length, or -1 when the trimmed text does not fit.
static int trimmed(const char *text, char *out) {
    size_t start = 0;
    size_t end = strlen(text);
    while (start < end && isWhiteSpace(text[start]))
        start++;
    // end is one past the last character kept. For text that is all white space the first loop has
    // already brought start up to end, so this one does not run and the result is "" with length
    // 0.
    while (end > start && isWhiteSpace(text[end - 1]))
        end--;
    // 255 characters still fit with their NUL; at 256 out is left unwritten.
    if (end - start >= SETTINGS_TEXT_SIZE)
        return -1;
    memcpy(out, text + start, end - start);
    out[end - start] = '\0';
    return (int)(end - start);
}

static bool isLetterOrDigit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// SETTING_OK when value (only digits and dots) is four numbers 0-255 without leading zeros.
static int checkAddress(const char *value) {
    int parts = 0;
    const char *p = value;
    for (;;) {
        int digits = 0;
        int number = 0;
        while (*p >= '0' && *p <= '9') {
            // A lone "0" passes, but in "01" the second digit arrives with digits 1 and number 0
            // and is refused.
            if (digits == 1 && number == 0)
                return SETTING_BAD_ADDRESS; // a leading zero reads as octal elsewhere
            number = number * 10 + (*p - '0');
            // Testing after every digit keeps number at 2559 or less, so a long run of digits
            // cannot overflow it.
            if (number > 255)
                return SETTING_BAD_ADDRESS;
            digits++;
            p++;
        }
        // Catches an empty part anywhere: ".1", "1..2", or the end of text after a last dot as in
        // "1.2.3.4.".
        if (digits == 0)
            return SETTING_BAD_ADDRESS;
        parts++;
        if (*p == '\0')
            break;
        // Whatever is neither a digit nor the NUL is skipped as a dot, which holds only because
        // checkGateway has let nothing else through.
        p++; // a dot
    }
    return parts == 4 ? SETTING_OK : SETTING_BAD_ADDRESS;
}

int checkGateway(const char *text, char *out) {
    // out receives the trimmed text before any rule is applied, so it may hold a refused value;
    // only SETTING_OK makes it usable.
    int length = trimmed(text, out);
    if (length < 0)
        return SETTING_TOO_LONG;
    bool onlyDigitsAndDots = true;
    for (int i = 0; i < length; i++) {
        char c = out[i];
        if (!isLetterOrDigit(c) && c != '.' && c != '-')
            return SETTING_BAD_CHARACTER;
        if (c != '.' && (c < '0' || c > '9'))
            onlyDigitsAndDots = false;
    }
    if (length == 0)
        return SETTING_OK;
    // Catches lengths 254 and 255, which trimmed still accepts.
    if (length > GATEWAY_NAME_LIMIT)
        return SETTING_TOO_LONG;
    // Such text is never tried as a host name: "10.0.1" is a bad address, although its three parts
    // would pass as labels.
    if (onlyDigitsAndDots)
        return checkAddress(out);
    int labelStart = 0;
    // i runs to length itself so that the NUL closes the last label. "a.bc" is checked at i = 1
    // with length 1 and at i = 4 with length 2; a trailing dot leaves an empty label and is
    // refused.
    for (int i = 0; i <= length; i++) {
        if (i < length && out[i] != '.')
            continue;
        int labelLength = i - labelStart;
        // The test for an empty label must come first: it ends the condition at i = 0, before
        // out[i - 1] is read.
        if (labelLength == 0 || labelLength > GATEWAY_LABEL_LIMIT || out[labelStart] == '-' ||
            out[i - 1] == '-')
            return SETTING_BAD_LABEL;
        labelStart = i + 1;
    }
    return SETTING_OK;
}

int checkMac(const char *text, char *out) {
    int length = trimmed(text, out);
    // An overlong MAC is reported as a bad MAC, because the text of SETTING_TOO_LONG speaks of the
    // gateway.
    if (length < 0)
        return SETTING_BAD_MAC;
    if (length == 0)
        return SETTING_OK;
    if (length != 17)
        return SETTING_BAD_MAC;
    // Kept as a copy because the loop overwrites out[2] with '-'; the joints at 5, 8, 11 and 14
    // must still be compared with the character typed.
    char joint = out[2];
    if (joint != '-' && joint != ':')
        return SETTING_BAD_MAC;
    for (int i = 0; i < 17; i++) {
        if (i % 3 == 2) {
            if (out[i] != joint)
                return SETTING_BAD_MAC;
            out[i] = '-';
        } else if (hexDigitValue(out[i]) < 0) {
            return SETTING_BAD_MAC;
        }
    }
    return SETTING_OK;
}

int checkSettings(const char *gateway, const char *mac, char *gatewayOut, char *macOut,
                  int *which) {
    *which = 0;
    int result = checkGateway(gateway, gatewayOut);
    if (result != SETTING_OK)
        return result;
    *which = 1;
    result = checkMac(mac, macOut);
    if (result != SETTING_OK)
        return result;
    // which stays 1 here, so the caller blames the MAC, not the empty gateway. Both values empty
    // is accepted.
    if (macOut[0] != '\0' && gatewayOut[0] == '\0')
        return SETTING_MAC_NEEDS_GATEWAY;
    return SETTING_OK;
}

const char *settingMessage(int result) {
    switch (result) {
    case SETTING_OK:
        return "";
    case SETTING_TOO_LONG:
        return "The gateway is too long: a host name has at most 253 characters.";
    case SETTING_BAD_CHARACTER:
        return "The gateway may hold only letters, digits, '.' and '-': it is the gateway's IPv4 "
               "address (such as 192.168.1.1) or its host name.";
    case SETTING_BAD_LABEL:
        return "The gateway is not a host name: each part between dots has 1 to 63 letters, "
               "digits or '-', and neither begins nor ends with '-'.";
    case SETTING_BAD_ADDRESS:
        return "The gateway is not an IPv4 address: four numbers from 0 to 255 joined by dots, "
               "such as 192.168.1.1.";
    case SETTING_BAD_MAC:
        return "The MAC address must be six pairs of hex digits, such as 00-11-22-33-44-55 or "
               "00:11:22:33:44:55.";
    case SETTING_MAC_NEEDS_GATEWAY:
        return "A MAC address needs a gateway: LinkLamp reads the MAC address only after the "
               "gateway. Give the gateway too, or leave the MAC address empty.";
    default:
        return "The value is not accepted.";
    }
}
