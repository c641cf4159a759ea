// packaging/windows/settings_rules.h: the installers' rules for the gateway and MAC address that
// go into LinkLamp's shortcuts, shared by the NSIS installer's check program and the MSI's custom
// action.
#pragma once

#include <stddef.h>

enum {
    SETTINGS_TEXT_SIZE = 256, // a checked value: the longest host name is 253 characters
    GATEWAY_NAME_LIMIT = 253, // characters of a host name (LinkLamp polls the whole name)
    GATEWAY_LABEL_LIMIT = 63  // characters between two dots
};

// Result codes of the checks.
enum {
    SETTING_OK = 0,
    SETTING_TOO_LONG = 1,      // the gateway has more than 253 characters
    SETTING_BAD_CHARACTER = 2, // a character that no host name, address or MAC has
    SETTING_BAD_LABEL = 3,     // an empty part, one of over 63 characters, or '-' at either end
    SETTING_BAD_ADDRESS = 4,   // only digits and dots, but not four numbers 0-255
    SETTING_BAD_MAC = 5,       // not six pairs of hex digits joined by '-' or by ':'
    SETTING_MAC_NEEDS_GATEWAY = 6
};

// Checks a gateway as typed: white space at either end is dropped, the rest must be empty, an
// IPv4 address (four decimal numbers 0-255 without leading zeros, joined by dots) or a host name
// (labels of 1-63 letters, digits and inner hyphens joined by dots, at most 253 characters).
// On SETTING_OK out (SETTINGS_TEXT_SIZE bytes) holds the value to use; returns a result code.
int checkGateway(const char *text, char *out);

// Checks a MAC address as typed: white space at either end is dropped, the rest must be empty or
// six pairs of hex digits joined all by '-' or all by ':'. On SETTING_OK out (SETTINGS_TEXT_SIZE
// bytes) holds it joined by '-', the form LinkLamp reads; returns a result code.
int checkMac(const char *text, char *out);

// Checks both as the shortcuts take them: each as above, and a MAC only with a gateway (LinkLamp
// reads the MAC after the gateway). Returns the first failing result code, with which set to 0
// for the gateway or 1 for the MAC.
int checkSettings(const char *gateway, const char *mac, char *gatewayOut, char *macOut, int *which);

// The sentence that explains a result code to the person who typed the value.
const char *settingMessage(int result);
