// linklampd/wake_hosts.cpp: the wake part of the configuration: its defaults and the texts of
// a host's MAC address and password.
#include "linklampd/wake_hosts.h"

#include <string.h>

#include "app/text_rules.h"

void wakeConfigDefault(WakeConfig *wake) {
    wake->clientsGiven = false;
    networkListLoopback(&wake->clients);
    wake->clientsLine = 0;
    wake->sourceRate.perSecond = 0.5;
    wake->sourceRate.burst = 5;
    wake->sourceRate.answerEvery = 0;
    wake->hostRate.perSecond = 0.2;
    wake->hostRate.burst = 3;
    wake->hostRate.answerEvery = 0;
    wake->hosts.clear();
}

int parseMacAddress(const char *text, unsigned char mac[6]) {
    // The strict form: 17 characters, six pairs of hex digits between one separator, '-' or
    // ':', read as the dashed form.
    if (strlen(text) != 17 || (text[2] != '-' && text[2] != ':'))
        return -1;
    char dashed[18];
    macColonsToDashes(dashed, sizeof dashed, text);
    for (int i = 0; i < 6; i++) {
        const char *p = dashed + i * 3;
        if (!hexPairValue(p, &mac[i]) || (i < 5 && (p[2] != '-' || text[i * 3 + 2] != text[2])))
            return -1;
    }
    return 0;
}

int parseWakePassword(const char *text, unsigned char password[WAKE_PASSWORD_SIZE]) {
    if (strlen(text) != 2 * WAKE_PASSWORD_SIZE)
        return -1;
    for (int i = 0; i < WAKE_PASSWORD_SIZE; i++)
        if (!hexPairValue(text + 2 * i, &password[i]))
            return -1;
    return 0;
}
