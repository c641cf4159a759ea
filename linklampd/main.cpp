// linklampd/main.cpp: entry of linklampd, the gateway status service.
#include "linklampd/startup.h"
#include "linklampd/options.h"

int main(int argc, char **argv) {
    Options options;
    int code = parseOptions(argc, argv, &options);
    if (code >= 0)
        return code;
    switch (options.mode) {
    case MODE_SIMULATE:
        return runSimulated(options);
    case MODE_CONFIG:
        return runConfigured(options);
    case MODE_NONE:
        break;
    }
    return 2;
}
