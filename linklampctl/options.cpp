// linklampctl/options.cpp: the client's command line, read by a small parser of its own (no
// exceptions, the same in both builds), and its usage text.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "app/diag.h"
#include "app/text_rules.h"
#include "app/version.h"
#include "linklampctl/ctl.h"

CtlState ctl;

static const char USAGE[] =
    "Usage: linklampctl [-g GATEWAY] COMMAND [ARGUMENTS]\n"
    "\n"
    "Asks a LinkLamp gateway (UDP port 7) for the state of its outside connections, dials and\n"
    "hangs them up, and wakes machines with a Wake-on-LAN magic packet.\n"
    "\n"
    "Commands:\n"
    "  status [--json]               the state and each connection, up or down\n"
    "  list [--json]                 the connections' names, one a line\n"
    "  dial NAME [--wait [SECONDS]]  dial a listed connection\n"
    "  hangup NAME [--wait [SECONDS]]\n"
    "                                hang a listed connection up\n"
    "  wake MAC [--to ADDR] [--port N] [--wait-up HOST:PORT [SECONDS]]\n"
    "                                send a magic packet (default 255.255.255.255, port 7)\n"
    "  wake NAME --via-gateway [--wait-up HOST:PORT [SECONDS]]\n"
    "                                have the gateway wake its host NAME on its LAN\n"
    "  watch [--json]                print one line per change until Ctrl-C\n"
    "\n"
    "Options:\n"
    "  -g, --gateway GATEWAY  the gateway's name or address (default: LINKLAMP_GATEWAY)\n"
    "  --json                 one JSON object a line\n"
    "  --name-hex HEX         dial / hangup: the name as hex bytes, instead of NAME\n"
    "  --wait [SECONDS]       dial / hangup: wait until the connection is up / down\n"
    "                         (default 60 seconds)\n"
    "  --to ADDR              wake: send to ADDR instead of 255.255.255.255\n"
    "  --port N               wake: send to port N instead of 7\n"
    "  --via-gateway          wake: ask the gateway to send the packet for its host NAME\n"
    "  --wait-up HOST:PORT [SECONDS]\n"
    "                         wake: then wait until a TCP connection to HOST:PORT succeeds\n"
    "                         (the machine is up; default 120 seconds)\n"
    "  -h, --help             this text\n"
    "  --version              the version\n"
    "\n"
    "Names are bytes in the gateway's code page, typed with spaces. MAC: six hex fields\n"
    "separated by '-' or ':'.\n"
    "\n"
    "Exit codes:\n"
    "  0   connected, or the request answered / done (wake --via-gateway: the gateway\n"
    "      answered, which it does also when it refuses; its log tells), or the machine is up\n"
    "  1   disconnected, or the waited-for change did not happen (or the packet\n"
    "      could not be sent)\n"
    "  2   busy, or --wait or --wait-up ran out\n"
    "  3   no answer from the gateway\n"
    "  4   unknown name: not in the gateway's list (nothing was sent but the status query)\n"
    "  64  usage error: bad option, bad MAC, a name over 254 bytes or with control bytes, no\n"
    "      gateway (nothing was sent)\n";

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
    fprintf(stderr, "linklampctl: %s\nTry 'linklampctl --help'.\n", text);
    fflush(stderr);
    return CTL_USAGE;
}

// Reads a decimal number of at most max from text (digits only); false for anything else.
static bool readNumber(const char *text, unsigned max, unsigned *value) {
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

// Checks a name's bytes (length bytes at name, no NUL among them) and keeps it in ctl.name.
static int takeName(const char *name, size_t length, const char *shownAs) {
    if (length == 0)
        return usageError("%s: the name is empty", shownAs);
    if (length > CTL_NAME_MAX)
        return usageError("%s: the name is %u bytes long; at most %d are allowed", shownAs,
                          (unsigned)length, CTL_NAME_MAX);
    memcpy(ctl.name, name, length);
    ctl.name[length] = '\0';
    if (hasControlBytes(ctl.name, length))
        return usageError("%s: the name has control bytes", shownAs);
    return -1;
}

// Decodes --name-hex HEX into ctl.name.
static int takeNameHex(const char *hex) {
    size_t digits = strlen(hex);
    if (digits % 2 != 0)
        return usageError("--name-hex: an odd number of hex digits");
    if (digits / 2 > CTL_NAME_MAX)
        return usageError("--name-hex: the name is %u bytes long; at most %d are allowed",
                          (unsigned)(digits / 2), CTL_NAME_MAX);
    char bytes[CTL_NAME_MAX + 1];
    for (size_t i = 0; i < digits / 2; i++) {
        unsigned char value;
        if (!hexPairValue(hex + 2 * i, &value))
            return usageError("--name-hex: '%s' is not hex", hex);
        bytes[i] = (char)value;
        if (bytes[i] == '\0')
            return usageError("--name-hex: the name has control bytes");
    }
    bytes[digits / 2] = '\0';
    return takeName(bytes, digits / 2, "--name-hex");
}

// Checks a host text (gateway or --to) and copies it into out (CTL_HOST_SIZE bytes).
static int takeHost(char *out, const char *host, const char *what) {
    if (host[0] == '\0')
        return usageError("%s is empty", what);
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
    if (!readNumber(colon + 1, 65535, &port) || port == 0)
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

static CtlCommand commandNamed(const char *word) {
    static const struct {
        const char *word;
        CtlCommand command;
    } COMMANDS[] = {{"status", CMD_STATUS}, {"list", CMD_LIST}, {"dial", CMD_DIAL},
                    {"hangup", CMD_HANGUP}, {"wake", CMD_WAKE}, {"watch", CMD_WATCH}};
    for (size_t i = 0; i < sizeof COMMANDS / sizeof COMMANDS[0]; i++)
        if (strcmp(word, COMMANDS[i].word) == 0)
            return COMMANDS[i].command;
    return CMD_NONE;
}

// The value of option name at argv[*i]: after '=' in the same word, else the next word.
// Null when there is none.
static const char *optionValue(int argc, char **argv, int *i, const char *name) {
    const char *word = argv[*i];
    size_t n = strlen(name);
    if (word[n] == '=')
        return word + n + 1;
    if (*i + 1 >= argc)
        return NULL;
    (*i)++;
    return argv[*i];
}

// True when word is the option name, alone or followed by '=' and a value.
static bool isOption(const char *word, const char *name) {
    size_t n = strlen(name);
    return strncmp(word, name, n) == 0 && (word[n] == '\0' || word[n] == '=');
}

int parseArguments(int argc, char **argv) {
    memset(&ctl, 0, sizeof ctl);
    ctl.waitSeconds = CTL_WAIT_DEFAULT;
    ctl.upSeconds = CTL_WAIT_UP_DEFAULT;
    const char *gateway = NULL, *operand = NULL, *nameHex = NULL, *to = NULL, *port = NULL;
    const char *upTarget = NULL;
    bool help = false, version = false, options = true;
    for (int i = 1; i < argc; i++) {
        const char *word = argv[i];
        if (options && word[0] == '-' && word[1] != '\0') {
            if (strcmp(word, "--") == 0) {
                options = false;
            } else if (strcmp(word, "-h") == 0 || strcmp(word, "--help") == 0) {
                help = true;
            } else if (strcmp(word, "--version") == 0) {
                version = true;
            } else if (strcmp(word, "--json") == 0) {
                ctl.json = true;
            } else if (strcmp(word, "-g") == 0 || isOption(word, "--gateway")) {
                gateway = optionValue(argc, argv, &i, word[1] == 'g' ? "-g" : "--gateway");
                if (gateway == NULL)
                    return usageError("%s needs a gateway", word);
            } else if (isOption(word, "--wait")) {
                ctl.wait = true;
                // The value is optional: a following word is taken only when it is a number.
                const char *value = NULL;
                if (word[6] == '=')
                    value = word + 7;
                else if (i + 1 < argc && argv[i + 1][0] >= '0' && argv[i + 1][0] <= '9')
                    value = argv[++i];
                if (value != NULL && !readNumber(value, CTL_WAIT_MAX, &ctl.waitSeconds))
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
                if (i + 1 < argc && argv[i + 1][0] >= '0' && argv[i + 1][0] <= '9' &&
                    !readNumber(argv[++i], CTL_WAIT_MAX, &ctl.upSeconds))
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
            } else {
                return usageError("unknown option '%s'", word);
            }
        } else if (ctl.command == CMD_NONE) {
            ctl.command = commandNamed(word);
            if (ctl.command == CMD_NONE)
                return usageError("unknown command '%s'", word);
        } else if (operand == NULL) {
            operand = word;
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
    bool named = c == CMD_DIAL || c == CMD_HANGUP;
    if (ctl.json && c != CMD_STATUS && c != CMD_LIST && c != CMD_WATCH)
        return usageError("--json goes with status, list and watch");
    if ((ctl.wait || nameHex != NULL) && !named)
        return usageError("--wait and --name-hex go with dial and hangup");
    if ((to != NULL || port != NULL) && c != CMD_WAKE)
        return usageError("--to and --port go with wake");
    if ((ctl.viaGateway || ctl.waitUp) && c != CMD_WAKE)
        return usageError("--via-gateway and --wait-up go with wake");
    if (ctl.viaGateway && (to != NULL || port != NULL))
        return usageError("--to and --port go with a wake sent from here, not --via-gateway");

    int result = -1;
    if (named) {
        if (operand != NULL && nameHex != NULL)
            return usageError("give either NAME or --name-hex, not both");
        if (operand == NULL && nameHex == NULL)
            return usageError("%s needs a connection name", c == CMD_DIAL ? "dial" : "hangup");
        result =
            operand != NULL ? takeName(operand, strlen(operand), "NAME") : takeNameHex(nameHex);
    } else if (c == CMD_WAKE && ctl.viaGateway) {
        if (operand == NULL)
            return usageError("wake --via-gateway needs the name of one of the gateway's hosts");
        result = takeName(operand, strlen(operand), "NAME");
    } else if (c == CMD_WAKE) {
        if (operand == NULL)
            return usageError("wake needs a MAC address");
        if (strlen(operand) >= sizeof ctl.macText)
            return usageError("'%s' is not a MAC address (xx-xx-xx-xx-xx-xx)", operand);
        copyText(ctl.macText, sizeof ctl.macText, operand);
        // ':' separates the fields as well as '-'; the fields are read by the tray program's rule.
        char dashed[CTL_MAC_TEXT_SIZE];
        macColonsToDashes(dashed, sizeof dashed, operand);
        if (scanMacText(dashed, ctl.mac) != 6)
            return usageError("'%s' is not a MAC address (xx-xx-xx-xx-xx-xx)", operand);
        if (to != NULL)
            result = takeHost(ctl.wakeHost, to, "--to");
        if (result < 0 && port != NULL && !readNumber(port, 65535, &ctl.wakePort))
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
                return usageError("no gateway: give -g GATEWAY or set LINKLAMP_GATEWAY");
        }
        return takeHost(ctl.gateway, gateway, "the gateway");
    }
    return -1;
}
