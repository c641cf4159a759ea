// client/answer_fields.cpp: reading the fields the gateway's answers share.
#include "client/answer_fields.h"

bool readAnswerNumber(const char *text, size_t length, uint64_t limit, uint64_t *out) {
    if (length == 0 || length > 20 || (length > 1 && text[0] == '0'))
        return false;
    uint64_t value = 0;
    for (size_t i = 0; i < length; i++) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        unsigned digit = (unsigned)(text[i] - '0');
        if (value > (limit - digit) / 10u)
            return false;
        value = value * 10u + digit;
    }
    *out = value;
    return true;
}

bool readAnswerCount(const char *text, size_t length, bool *has, uint64_t *out) {
    *has = false;
    *out = 0;
    if (length == 1 && text[0] == '-')
        return true;
    *has = readAnswerNumber(text, length, UINT64_MAX, out);
    return *has;
}

bool isAnswerWord(const char *text, size_t length) {
    if (length == 0)
        return false;
    for (size_t i = 0; i < length; i++)
        if ((unsigned char)text[i] <= 0x20 || (unsigned char)text[i] >= 0x7F)
            return false;
    return true;
}
