// linklampctl/options.cpp: the client's command line, read by a small parser of its own (no
// exceptions, the same in both builds), and its usage text.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "app/diag.h"
#include "app/text_rules.h"
#include "app/version.h"
#include "client/codepage.h"
#include "client/usage_units.h"
#include "linklampctl/console.h"
#include "linklampctl/ctl.h"

// Turns the command line into ctl, the one shared record of settings that the reporting code also
// reads. parseArguments fills ctl with defaults, walks the words once, checks that the options
// suit the command, and last converts names, addresses and the MAC, since that work needs the
// final command and code page. The helpers that take a name or host return -1 for "go on" or an
// exit code for "stop", and parseArguments hands the same convention to its caller. Until it has
// returned -1, ctl may be only partly filled.
CtlState ctl;

// The last usage error's text, without the program's name.
static char usageText[512];

static const char USAGE[] =
    "Usage: linklampctl [-g GATEWAY] [OPTIONS] COMMAND [ARGUMENTS]\n"
    "\n"
    "Asks a LinkLamp gateway (UDP port 7) for the state of its outside connections, dials and\n"
    "hangs them up, checks them for monitoring, and wakes machines with a Wake-on-LAN packet.\n"
    "\n"
    "Commands:\n"
    "  status [--json]               the state and each connection, up or down\n"
    "  list [--json]                 the connections' names, one a line\n"
    "  dial NAME|--name-hex HEX [--wait[=SECONDS]]\n"
    "                                dial a listed connection\n"
    "  hangup NAME|--name-hex HEX [--wait[=SECONDS]]\n"
    "                                hang a listed connection up\n"
    "  is-up NAME|--name-hex HEX     exit 0 when the connection is up, 1 when down\n"
    "  check [NAME...] [--warning-if-down NAME] [--critical-if-down NAME]\n"
    "        [--warning-if-busy-for SECONDS] [--critical-if-busy-for SECONDS]\n"
    "        [--warning-if-month-over LIMIT] [--critical-if-month-over LIMIT]\n"
    "                                a monitoring plugin's check (exit 0 to 3)\n"
    "  wake MAC [--to ADDR] [--port N] [--wait-up HOST:PORT [SECONDS]]\n"
    "                                send a magic packet (default 255.255.255.255, port 7)\n"
    "  wake NAME --via-gateway [--wait-up HOST:PORT [SECONDS]]\n"
    "                                have the gateway wake its host NAME on its LAN\n"
    "  watch [--json] [--once] [--interval SECONDS]\n"
    "                                print one line per change until Ctrl-C or SIGTERM\n"
    "  usage [NAME] [--hours N | --days N | --months N] [--json]\n"
    "                                online time and traffic the gateway kept, newest\n"
    "                                first (default: the last 30 days of each connection)\n"
    "  history [NAME] [-n N] [--json]\n"
    "                                the last state changes, newest first (default 20)\n"
    "\n"
    "States: connected, disconnected, busy, no answer, unreadable reply, could not send.\n"
    "\n"
    "Options:\n"
    "  -g, --gateway GATEWAY  the gateway's name or IPv4 address (default: LINKLAMP_GATEWAY,\n"
    "                         else 127.0.0.1 on Linux; Windows needs one)\n"
    "  -q, --quiet            nothing on standard output; only the exit code tells\n"
    "  --json                 one JSON object a line\n"
    "  --timeout SECONDS      the wait for a reply (and a name look-up), 0.001 to 60\n"
    "                         (default 1)\n"
    "  --retries N            send a request again N times within that wait, 0 to 10\n"
    "                         (default 1 for the status query, 0 for the others)\n"
    "  --codepage CODEPAGE    the gateway's names: cp1252 (default), latin1 or utf8\n"
    "  --name-hex HEX         the name as hex bytes, instead of NAME\n"
    "  --wait[=SECONDS]       dial / hangup: wait until the connection is up / down,\n"
    "                         0 to 86400 seconds (default 60)\n"
    "  --to ADDR              wake: send to ADDR instead of 255.255.255.255\n"
    "  --port N               wake: send to port N (1 to 65535) instead of 7\n"
    "  --via-gateway          wake: ask the gateway to send the packet for its host NAME\n"
    "  --wait-up HOST:PORT [SECONDS]\n"
    "                         wake: then wait until a TCP connection to HOST:PORT succeeds,\n"
    "                         0 to 86400 seconds (default 120)\n"
    "  --once                 watch: print the first state and end with its exit code\n"
    "  --interval SECONDS     watch: ask every SECONDS, 1 to 86400 (default 10; 0.5 while busy)\n"
    "  --warning-if-down NAME, --critical-if-down NAME\n"
    "                         check: WARNING / CRITICAL when NAME is down\n"
    "  --warning-if-busy-for SECONDS, --critical-if-busy-for SECONDS\n"
    "                         check: WARNING / CRITICAL when busy that long, 1 to 86400\n"
    "  --warning-if-month-over LIMIT, --critical-if-month-over LIMIT\n"
    "                         check: WARNING / CRITICAL when this month's online time\n"
    "                         (LIMIT a duration: 100h, 90m, 3d) or traffic in and out\n"
    "                         (a size: 50GB, 500MiB, bytes) of a NAME is over LIMIT\n"
    "  --hours N, --days N, --months N\n"
    "                         usage: the last N records of hours (1 to 48), days\n"
    "                         (1 to 400; default 30 days) or months (1 to 120)\n"
    "  -n N                   history: the last N changes, 1 to 1000 (default 20)\n"
    "  -h, --help             this text\n"
    "  --version              the version\n"
    "  --                     every word after it is an argument, not an option\n"
    "\n"
    "Names are bytes in the gateway's code page, typed with spaces. MAC: six hex fields\n"
    "separated by '-' or ':'.\n"
    "\n"
    "Exit codes (check: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN):\n"
    "  0   connected, or the request answered / done, or the connection or machine is up\n"
    "  1   disconnected, or the connection is down, or the waited-for change did not happen\n"
    "  2   busy, or --wait or --wait-up ran out\n"
    "  3   no answer from the gateway: silence, refused, or an unreadable reply\n"
    "  4   unknown name: not in the gateway's list\n"
    "  5   could not send: a bad or unresolvable address, no services entry\n"
    "  6   no history: the gateway keeps none (usage off), or is older than usage\n"
    "  64  usage error: bad option, bad MAC, bad name, no gateway; nothing was sent\n"
    "  74  standard output could not be written, or its reader went away\n";

// The text goes out through fputs, so a percent sign added to it would need no doubling. The flush
// pushes it out of the stdio buffer at once, so that a failed write shows in the stream's state
// when standard output is checked later.
void printHelp(void) {
    fputs(USAGE, stdout);
    fflush(stdout);
}

// Writes "linklampctl: " and the message to standard error with the pointer to --help;
// returns CTL_USAGE.
LINKLAMP_PRINTF(1, 2)
static int usageError(const char *format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0)
        text[0] = '\0';
    copyText(usageText, sizeof usageText, text);
    fprintf(stderr, "linklampctl: %s\nTry 'linklampctl --help'.\n", text);
    fflush(stderr);
    return CTL_USAGE;
}

// Reads a decimal number of at most max from text (digits only); false for anything else.
static bool readUnsigned(const char *text, unsigned max, unsigned *value) {
    if (*text == '\0')
        return false;
    unsigned long n = 0;
    for (const char *p = text; *p != '\0'; p++) {
        if (*p < '0' || *p > '9')
            return false;
        n = n * 10 + (unsigned long)(*p - '0');
        if (n > max)
            return false;
    }
    *value = (unsigned)n;
    return true;
}

// Checks a name's bytes (length bytes at name, no NUL among them) and keeps it in out
// (CTL_NAME_MAX + 1 bytes).
static int takeNameInto(char *out, const char *name, size_t length, const char *shownAs) {
    // Returns -1 when the name is kept, otherwise the usage exit code. shownAs is the word that
    // the message puts before the complaint, such as "NAME" or "--name-hex".
    if (length == 0)
        return usageError("%s: the name is empty", shownAs);
    if (length > CTL_NAME_MAX)
        return usageError("%s: the name is %u bytes long; at most %d are allowed", shownAs,
                          (unsigned)length, CTL_NAME_MAX);
    // Both length tests have to come before this copy, since out has room for CTL_NAME_MAX bytes
    // and the closing NUL only. The control byte test runs on the copy, so a refused name can
    // remain in out; callers must look at the result before using it.
    memcpy(out, name, length);
    out[length] = '\0';
    if (hasControlBytes(out, length))
        return usageError("%s: the name has control bytes", shownAs);
    return -1;
}

// The variant for the commands that act on a single connection: the name ends up in ctl.name.
static int takeName(const char *name, size_t length, const char *shownAs) {
    return takeNameInto(ctl.name, name, length, shownAs);
}

// A NAME as typed: where the command line is UTF-8 (Linux), converted to the gateway's code
// page (text that is no UTF-8 is taken as the bytes it is); on Windows the ANSI bytes as they
// are. Then checked and kept in out.
static int takeTypedName(char *out, const char *typed, const char *shownAs) {
    if (!consoleConvertsNames())
        return takeNameInto(out, typed, strlen(typed), shownAs);
    char bytes[4 * (CTL_NAME_MAX + 1)];
    if (strlen(typed) >= sizeof bytes)
        return usageError("%s: the name is %u bytes long; at most %d are allowed", shownAs,
                          (unsigned)strlen(typed), CTL_NAME_MAX);
    if (encodeName(ctl.codepage, typed, bytes, sizeof bytes) < 0)
        return usageError("%s: '%s' has a character that the code page %s does not have; "
                          "--name-hex takes any bytes",
                          shownAs, typed, codepageWord(ctl.codepage));
    return takeNameInto(out, bytes, strlen(bytes), shownAs);
}

// Decodes --name-hex HEX into ctl.name.
static int takeNameHex(const char *hex) {
    // The bytes are already in the gateway's code page, so they skip the conversion that a typed
    // name gets. "4f6b" has 4 digits and becomes the 2 bytes "Ok". An empty text passes the loop
    // and is refused by takeName as an empty name.
    size_t digits = strlen(hex);
    if (digits % 2 != 0)
        return usageError("--name-hex: an odd number of hex digits");
    // Must come before the loop, because bytes holds CTL_NAME_MAX bytes and a NUL.
    if (digits / 2 > CTL_NAME_MAX)
        return usageError("--name-hex: the name is %u bytes long; at most %d are allowed",
                          (unsigned)(digits / 2), CTL_NAME_MAX);
    char bytes[CTL_NAME_MAX + 1];
    for (size_t i = 0; i < digits / 2; i++) {
        unsigned char value;
        if (!hexPairValue(hex + 2 * i, &value))
            return usageError("--name-hex: '%s' is not hex", hex);
        bytes[i] = (char)value;
        // A zero byte is caught here because the name is kept as a C string, where it would
        // silently end the name early.
        if (bytes[i] == '\0')
            return usageError("--name-hex: the name has control bytes");
    }
    bytes[digits / 2] = '\0';
    return takeName(bytes, digits / 2, "--name-hex");
}

// Checks a host text (gateway or --to) and copies it into out (CTL_HOST_SIZE bytes).
static int takeHost(char *out, const char *host, const char *what) {
    // Returns -1 when the host is kept. It checks only the form of the text; whether the name
    // resolves is not looked at here. what is the subject of the message, as in "--to is empty".
    if (host[0] == '\0')
        return usageError("%s is empty", what);
    // CTL_HOST_SIZE counts the closing NUL, so a text of exactly that length is already too long.
    // Refusing it here means that copyText never has to shorten a host into a different one.
    if (strlen(host) >= CTL_HOST_SIZE)
        return usageError("%s is longer than %d characters", what, CTL_HOST_SIZE - 1);
    if (hasControlBytes(host, strlen(host)))
        return usageError("%s has control bytes", what);
    copyText(out, CTL_HOST_SIZE, host);
    return -1;
}

// Reads --wait-up's HOST:PORT into ctl.upHost and ctl.upPort.
static int takeHostPort(const char *text) {
    const char *colon = strrchr(text, ':');
    if (colon == NULL || colon == text)
        return usageError("--wait-up: '%s' is not HOST:PORT", text);
    unsigned port = 0;
    if (!readUnsigned(colon + 1, 65535, &port) || port == 0)
        return usageError("--wait-up: '%s' has no port number (1 to 65535)", text);
    size_t length = (size_t)(colon - text);
    if (length >= CTL_HOST_SIZE)
        return usageError("--wait-up: the host is longer than %d characters", CTL_HOST_SIZE - 1);
    char host[CTL_HOST_SIZE];
    memcpy(host, text, length);
    host[length] = '\0';
    ctl.upPort = port;
    return takeHost(ctl.upHost, host, "--wait-up's host");
}

// Reads a MAC text into ctl.mac: ':' separates the fields as well as '-'; the fields are read by
// the tray program's rule. False unless all six fields were read.
static bool readMac(const char *text) {
    // The separators are changed in a local copy, so the caller's text stays as typed.
    // parseArguments has already compared the length with the size of ctl.macText before it calls
    // this.
    char dashed[CTL_MAC_TEXT_SIZE];
    macColonsToDashes(dashed, sizeof dashed, text);
    return scanMacText(dashed, ctl.mac) == 6;
}

static CtlCommand commandNamed(const char *word) {
    const VerbRow *row = verbNamed(word);
    return row != NULL ? row->command : CMD_NONE;
}

// True when word is the option name, alone or followed by '=' and a value.
static bool isOption(const char *word, const char *name) {
    // The character after the name decides: "--wait=5" matches "--wait", but "--wait-up" does not,
    // since a '-' follows. This is why the order in which parseArguments tests options with a
    // common beginning does not matter.
    size_t n = strlen(name);
    return strncmp(word, name, n) == 0 && (word[n] == '\0' || word[n] == '=');
}

// The value of option name at argv[*i]: after '=' in the same word, else the next word.
// Null when there is none.
static const char *optionValue(int argc, char **argv, int *i, const char *name) {
    // The word must already have matched name, because word[n] is read without a further check.
    // "--to=" gives an empty string rather than null, so the value's own check has to deal with
    // emptiness. When the next word is used, *i moves on to it, which keeps the caller's loop from
    // reading it again; it is taken even if it begins with '-'.
    const char *word = argv[*i];
    size_t n = strlen(name);
    if (word[n] == '=')
        return word + n + 1;
    if (*i + 1 >= argc)
        return NULL;
    (*i)++;
    return argv[*i];
}

// True when word can only be an optional value: it begins with a digit.
static bool looksLikeNumber(const char *word) {
    // Only the first character counts, so "30x" is taken as a value too and then refused by
    // readNumber with a message about the number.
    return word[0] >= '0' && word[0] <= '9';
}

// Reads a number of seconds with at most three decimals ("0.5", "2") as milliseconds, from min
// to max; false for anything else.
static bool readMilliseconds(const char *text, uint32_t min, uint32_t max, uint32_t *ms) {
    const char *point = strchr(text, '.');
    char whole[16];
    size_t wholeLength = point != NULL ? (size_t)(point - text) : strlen(text);
    if (wholeLength == 0 || wholeLength >= sizeof whole)
        return false;
    memcpy(whole, text, wholeLength);
    whole[wholeLength] = '\0';
    unsigned seconds;
    if (!readUnsigned(whole, max / 1000u, &seconds))
        return false;
    uint32_t value = seconds * 1000u;
    if (point != NULL) {
        size_t digits = strlen(point + 1);
        if (digits == 0 || digits > 3)
            return false;
        unsigned fraction;
        if (!readUnsigned(point + 1, 999, &fraction))
            return false;
        for (size_t d = digits; d < 3; d++)
            fraction *= 10;
        value += fraction;
    }
    if (value < min || value > max)
        return false;
    *ms = value;
    return true;
}

// Keeps a NAME of check (the operand, or the value of --warning-if-down or --critical-if-down).
static int takeCheckName(const char *typed, int ifDown) {
    // The name is converted into a local buffer first, so that the comparison with the kept names
    // is made on the gateway's bytes and a refused name takes up no entry.
    char name[CTL_NAME_MAX + 1];
    int result = takeTypedName(name, typed, "check");
    if (result >= 0)
        return result;
    for (int i = 0; i < ctl.checkNameCount; i++) {
        // A name given twice keeps one entry with the graver result, which relies on the CHECK_
        // values rising with severity. "check A --critical-if-down A" first stores A with
        // CHECK_OK, then raises it to CHECK_CRITICAL.
        if (strcmp(ctl.checkNames[i].name, name) == 0) {
            if (ifDown > ctl.checkNames[i].ifDown)
                ctl.checkNames[i].ifDown = ifDown;
            return -1;
        }
    }
    // Tested after the search, so repeating a name still works when the table is full.
    if (ctl.checkNameCount >= CTL_CHECK_NAMES_MAX)
        return usageError("check: at most %d names", CTL_CHECK_NAMES_MAX);
    CheckName *c = &ctl.checkNames[ctl.checkNameCount++];
    copyText(c->name, sizeof c->name, name);
    c->ifDown = ifDown;
    return -1;
}

// Reads a month threshold: a duration weighs the time online, a size the traffic.
static bool readMonthLimit(const char *text, MonthLimit *limit) {
    if (readDuration(text, &limit->value)) {
        limit->kind = MONTH_LIMIT_ONLINE;
        return true;
    }
    if (readSize(text, &limit->value)) {
        limit->kind = MONTH_LIMIT_TRAFFIC;
        return true;
    }
    return false;
}

// Sized for check, the one command that takes more than one operand.
enum { OPERANDS_MAX = CTL_CHECK_NAMES_MAX };

int parseArguments(int argc, char **argv) {
    memset(&ctl, 0, sizeof ctl);
    ctl.waitSeconds = CTL_WAIT_DEFAULT;
    ctl.upSeconds = CTL_WAIT_UP_DEFAULT;
    ctl.timeoutMs = CTL_TIMEOUT_DEFAULT_MS;
    ctl.retries = -1;
    ctl.intervalMs = POLL_NORMAL_INTERVAL_MS;
    ctl.codepage = CODEPAGE_CP1252;
    const char *gateway = NULL, *nameHex = NULL, *to = NULL, *port = NULL, *upTarget = NULL;
    const char *operands[OPERANDS_MAX];
    int operandCount = 0;
    const char *warningDown[CTL_CHECK_NAMES_MAX], *criticalDown[CTL_CHECK_NAMES_MAX];
    int warningDownCount = 0, criticalDownCount = 0;
    bool help = false, version = false, options = true, intervalGiven = false;
    const char *periodWord = NULL, *historyCount = NULL; // usage --hours/--days/--months, -n
    ctl.usagePeriod = 'd';
    ctl.usageCount = CTL_USAGE_DAYS_DEFAULT;
    ctl.historyCount = CTL_HISTORY_DEFAULT;
    const char *helpWord = consoleHelpWord();
    for (int i = 1; i < argc; i++) {
        const char *word = argv[i];
        if (options && helpWord != NULL && strcmp(word, helpWord) == 0) {
            help = true;
        } else if (options && word[0] == '-' && word[1] != '\0') {
            const char *value = NULL;
            if (strcmp(word, "--") == 0) {
                options = false;
            } else if (strcmp(word, "-h") == 0 || strcmp(word, "--help") == 0) {
                help = true;
            } else if (strcmp(word, "--version") == 0) {
                version = true;
            } else if (strcmp(word, "--json") == 0) {
                ctl.json = true;
            } else if (strcmp(word, "-q") == 0 || strcmp(word, "--quiet") == 0) {
                ctl.quiet = true;
            } else if (strncmp(word, "-g", 2) == 0 && word[2] != '\0') {
                // -gGATEWAY and -g=GATEWAY, as --gateway=GATEWAY
                gateway = word[2] == '=' ? word + 3 : word + 2;
            } else if (strcmp(word, "-g") == 0 || isOption(word, "--gateway")) {
                gateway = optionValue(argc, argv, &i, word[1] == 'g' ? "-g" : "--gateway");
                if (gateway == NULL)
                    return usageError("%s needs a gateway", word);
            } else if (isOption(word, "--timeout")) {
                value = optionValue(argc, argv, &i, "--timeout");
                if (value == NULL ||
                    !readMilliseconds(value, 1, CTL_TIMEOUT_MAX_MS, &ctl.timeoutMs))
                    return usageError("--timeout: '%s' is not a number of seconds (0.001 to %d)",
                                      value != NULL ? value : "", CTL_TIMEOUT_MAX_MS / 1000);
            } else if (isOption(word, "--retries")) {
                value = optionValue(argc, argv, &i, "--retries");
                unsigned retries = 0;
                if (value == NULL || !readUnsigned(value, CTL_RETRIES_MAX, &retries))
                    return usageError("--retries: '%s' is not a number from 0 to %d",
                                      value != NULL ? value : "", CTL_RETRIES_MAX);
                ctl.retries = (int)retries;
            } else if (isOption(word, "--codepage")) {
                value = optionValue(argc, argv, &i, "--codepage");
                if (codepageFromWord(value, &ctl.codepage) != 0)
                    return usageError("--codepage: '%s' is none of cp1252, latin1 and utf8",
                                      value != NULL ? value : "");
            } else if (isOption(word, "--wait")) {
                ctl.wait = true;
                // The value is optional: a following word is taken only when it is a number.
                if (word[6] == '=')
                    value = word + 7;
                else if (i + 1 < argc && options && looksLikeNumber(argv[i + 1]))
                    value = argv[++i];
                if (value != NULL && !readUnsigned(value, CTL_WAIT_MAX, &ctl.waitSeconds))
                    return usageError("--wait: '%s' is not a number of seconds (0 to %d)", value,
                                      CTL_WAIT_MAX);
            } else if (strcmp(word, "--via-gateway") == 0) {
                ctl.viaGateway = true;
            } else if (isOption(word, "--wait-up")) {
                ctl.waitUp = true;
                upTarget = optionValue(argc, argv, &i, "--wait-up");
                if (upTarget == NULL)
                    return usageError("--wait-up needs HOST:PORT");
                // SECONDS are optional: a following word is taken only when it is a number.
                if (i + 1 < argc && looksLikeNumber(argv[i + 1]) &&
                    !readUnsigned(argv[++i], CTL_WAIT_MAX, &ctl.upSeconds))
                    return usageError("--wait-up: '%s' is not a number of seconds (0 to %d)",
                                      argv[i], CTL_WAIT_MAX);
            } else if (isOption(word, "--name-hex")) {
                nameHex = optionValue(argc, argv, &i, "--name-hex");
                if (nameHex == NULL)
                    return usageError("--name-hex needs the name's bytes in hex");
            } else if (isOption(word, "--to")) {
                to = optionValue(argc, argv, &i, "--to");
                if (to == NULL)
                    return usageError("--to needs an address");
            } else if (isOption(word, "--port")) {
                port = optionValue(argc, argv, &i, "--port");
                if (port == NULL)
                    return usageError("--port needs a port number");
            } else if (strcmp(word, "--once") == 0) {
                ctl.once = true;
            } else if (isOption(word, "--interval")) {
                value = optionValue(argc, argv, &i, "--interval");
                unsigned seconds = 0;
                if (value == NULL || !readUnsigned(value, CTL_WAIT_MAX, &seconds) || seconds == 0)
                    return usageError("--interval: '%s' is not a number of seconds (1 to %d)",
                                      value != NULL ? value : "", CTL_WAIT_MAX);
                ctl.intervalMs = seconds * 1000u;
                intervalGiven = true;
            } else if (isOption(word, "--warning-if-down") ||
                       isOption(word, "--critical-if-down")) {
                bool critical = word[2] == 'c';
                value = optionValue(argc, argv, &i,
                                    critical ? "--critical-if-down" : "--warning-if-down");
                if (value == NULL)
                    return usageError("%s needs a connection name", word);
                if (warningDownCount >= CTL_CHECK_NAMES_MAX ||
                    criticalDownCount >= CTL_CHECK_NAMES_MAX)
                    return usageError("check: at most %d names", CTL_CHECK_NAMES_MAX);
                if (critical)
                    criticalDown[criticalDownCount++] = value;
                else
                    warningDown[warningDownCount++] = value;
            } else if (isOption(word, "--warning-if-busy-for") ||
                       isOption(word, "--critical-if-busy-for")) {
                bool critical = word[2] == 'c';
                value = optionValue(argc, argv, &i,
                                    critical ? "--critical-if-busy-for" : "--warning-if-busy-for");
                unsigned seconds = 0;
                if (value == NULL || !readUnsigned(value, CTL_WAIT_MAX, &seconds) || seconds == 0)
                    return usageError("%.*s: '%s' is not a number of seconds (1 to %d)",
                                      (int)strcspn(word, "="), word, value != NULL ? value : "",
                                      CTL_WAIT_MAX);
                if (critical)
                    ctl.criticalBusySeconds = seconds;
                else
                    ctl.warningBusySeconds = seconds;
            } else if (isOption(word, "--warning-if-month-over") ||
                       isOption(word, "--critical-if-month-over")) {
                bool critical = word[2] == 'c';
                const char *shown =
                    critical ? "--critical-if-month-over" : "--warning-if-month-over";
                value = optionValue(argc, argv, &i, shown);
                if (value == NULL ||
                    !readMonthLimit(value, critical ? &ctl.monthCritical : &ctl.monthWarning))
                    return usageError("%s: '%s' is neither a duration (100h, 90m, 3d) nor a size "
                                      "(50GB, 500MiB, bytes)",
                                      shown, value != NULL ? value : "");
            } else if (isOption(word, "--hours") || isOption(word, "--days") ||
                       isOption(word, "--months")) {
                char period = word[2];
                const char *shown = period == 'h'   ? "--hours"
                                    : period == 'd' ? "--days"
                                                    : "--months";
                unsigned most = period == 'h'   ? CTL_USAGE_HOURS_MAX
                                : period == 'd' ? CTL_USAGE_DAYS_MAX
                                                : CTL_USAGE_MONTHS_MAX;
                if (periodWord != NULL)
                    return usageError("give one of --hours, --days and --months");
                periodWord = shown;
                value = optionValue(argc, argv, &i, shown);
                unsigned n = 0;
                if (value == NULL || !readUnsigned(value, most, &n) || n == 0)
                    return usageError("%s: '%s' is not a number from 1 to %u", shown,
                                      value != NULL ? value : "", most);
                ctl.usagePeriod = period;
                ctl.usageCount = (int)n;
            } else if (strncmp(word, "-n", 2) == 0) {
                // -n N, -nN and -n=N
                historyCount = word[2] == '\0'  ? optionValue(argc, argv, &i, "-n")
                               : word[2] == '=' ? word + 3
                                                : word + 2;
                unsigned n = 0;
                if (historyCount == NULL || !readUnsigned(historyCount, CTL_HISTORY_MAX, &n) ||
                    n == 0)
                    return usageError("-n: '%s' is not a number from 1 to %d",
                                      historyCount != NULL ? historyCount : "", CTL_HISTORY_MAX);
                ctl.historyCount = (int)n;
            } else {
                return usageError("unknown option '%s'", word);
            }
        } else if (ctl.command == CMD_NONE) {
            ctl.command = commandNamed(word);
            if (ctl.command == CMD_NONE)
                return usageError("unknown command '%s'", word);
        } else if (operandCount < OPERANDS_MAX) {
            operands[operandCount++] = word;
        } else {
            return usageError("unexpected argument '%s'", word);
        }
    }
    if (help) {
        printHelp();
        ctl.command = CMD_HELP;
        return CTL_OK;
    }
    if (version) {
        printf("linklampctl %s\n", LINKLAMP_VERSION);
        fflush(stdout);
        ctl.command = CMD_VERSION;
        return CTL_OK;
    }
    CtlCommand c = ctl.command;
    if (c == CMD_NONE)
        return usageError("no command given");
    bool named = c == CMD_DIAL || c == CMD_HANGUP || c == CMD_IS_UP;
    bool kept = c == CMD_USAGE || c == CMD_HISTORY; // an optional NAME
    if (operandCount > 1 && c != CMD_CHECK)
        return usageError("unexpected argument '%s'", operands[1]);
    const char *operand = operandCount > 0 ? operands[0] : NULL;
    if (ctl.json && c != CMD_STATUS && c != CMD_LIST && c != CMD_WATCH && !kept)
        return usageError("--json goes with status, list, watch, usage and history");
    if (ctl.wait && c != CMD_DIAL && c != CMD_HANGUP)
        return usageError("--wait goes with dial and hangup");
    if (nameHex != NULL && !named && !kept)
        return usageError("--name-hex goes with dial, hangup, is-up, usage and history");
    if (periodWord != NULL && c != CMD_USAGE)
        return usageError("%s goes with usage", periodWord);
    if (historyCount != NULL && c != CMD_HISTORY)
        return usageError("-n goes with history");
    bool monthLimits =
        ctl.monthWarning.kind != MONTH_LIMIT_NONE || ctl.monthCritical.kind != MONTH_LIMIT_NONE;
    if ((to != NULL || port != NULL) && c != CMD_WAKE)
        return usageError("--to and --port go with wake");
    if ((ctl.viaGateway || ctl.waitUp) && c != CMD_WAKE)
        return usageError("--via-gateway and --wait-up go with wake");
    if (ctl.viaGateway && (to != NULL || port != NULL))
        return usageError("--to and --port go with a wake sent from here, not --via-gateway");
    if ((ctl.once || intervalGiven) && c != CMD_WATCH)
        return usageError("--once and --interval go with watch");
    if ((warningDownCount > 0 || criticalDownCount > 0 || ctl.warningBusySeconds > 0 ||
         ctl.criticalBusySeconds > 0 || monthLimits) &&
        c != CMD_CHECK)
        return usageError("--warning-if-... and --critical-if-... go with check");

    int result = -1;
    if (named) {
        if (operand != NULL && nameHex != NULL)
            return usageError("give either NAME or --name-hex, not both");
        if (operand == NULL && nameHex == NULL)
            return usageError("%s needs a connection name", c == CMD_DIAL     ? "dial"
                                                            : c == CMD_HANGUP ? "hangup"
                                                                              : "is-up");
        result = operand != NULL ? takeTypedName(ctl.name, operand, "NAME") : takeNameHex(nameHex);
    } else if (kept) {
        if (operand != NULL && nameHex != NULL)
            return usageError("give either NAME or --name-hex, not both");
        if (operand != NULL)
            result = takeTypedName(ctl.name, operand, "NAME");
        else if (nameHex != NULL)
            result = takeNameHex(nameHex);
    } else if (c == CMD_CHECK) {
        for (int k = 0; k < operandCount && result < 0; k++)
            result = takeCheckName(operands[k], CHECK_OK);
        for (int k = 0; k < warningDownCount && result < 0; k++)
            result = takeCheckName(warningDown[k], CHECK_WARNING);
        for (int k = 0; k < criticalDownCount && result < 0; k++)
            result = takeCheckName(criticalDown[k], CHECK_CRITICAL);
        if (result < 0 && monthLimits && ctl.checkNameCount == 0)
            return usageError("--warning-if-month-over and --critical-if-month-over need the "
                              "NAME of a connection");
    } else if (c == CMD_WAKE && ctl.viaGateway) {
        if (operand == NULL)
            return usageError("wake --via-gateway needs the name of one of the gateway's hosts");
        result = takeTypedName(ctl.name, operand, "NAME");
    } else if (c == CMD_WAKE) {
        if (operand == NULL)
            return usageError("wake needs a MAC address");
        if (strlen(operand) >= sizeof ctl.macText)
            return usageError("'%s' is not a MAC address (xx-xx-xx-xx-xx-xx)", operand);
        copyText(ctl.macText, sizeof ctl.macText, operand);
        if (!readMac(operand))
            return usageError("'%s' is not a MAC address (xx-xx-xx-xx-xx-xx)", operand);
        if (to != NULL)
            result = takeHost(ctl.wakeHost, to, "--to");
        if (result < 0 && port != NULL && !readUnsigned(port, 65535, &ctl.wakePort))
            return usageError("--port: '%s' is not a port number (1 to 65535)", port);
        if (result < 0 && port != NULL && ctl.wakePort == 0)
            return usageError("--port: '%s' is not a port number (1 to 65535)", port);
    } else if (operand != NULL) {
        return usageError("unexpected argument '%s'", operand);
    }
    if (result < 0 && upTarget != NULL)
        result = takeHostPort(upTarget);
    if (result >= 0)
        return result;

    if (c != CMD_WAKE || ctl.viaGateway) {
        if (gateway == NULL) {
            gateway = getenv("LINKLAMP_GATEWAY");
            if (gateway == NULL || gateway[0] == '\0')
                gateway = consoleDefaultGateway();
            if (gateway == NULL)
                return usageError("no gateway: give -g GATEWAY or set LINKLAMP_GATEWAY");
        }
        return takeHost(ctl.gateway, gateway, "the gateway");
    }
    return -1;
}

const char *usageProblem(void) {
    return usageText;
}

// Scans the raw words and reads nothing from ctl, so its answer does not depend on how far
// parseArguments got.
bool commandLineIsCheck(int argc, char **argv) {
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--") == 0)
            return false;
        if (strcmp(argv[i], "check") == 0)
            return true;
    }
    return false;
}
