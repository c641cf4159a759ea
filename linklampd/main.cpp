// linklampd/main.cpp: entry of linklampd, the gateway status service, and of its test mode.
#include "linklampd/daemon.h"
#include "linklampd/options.h"
#include "linklampd/test_script.h"

int main(int argc, char **argv) {
    Options options;
    int code = parseOptions(argc, argv, &options);
    if (code >= 0)
        return code;
    switch (options.mode) {
    case MODE_TEST_SCRIPT:
        return runTestScript(options.script.empty() ? nullptr : options.script.c_str());
    case MODE_SIMULATE:
        return runSimulated(options);
    case MODE_CONFIG:
        return runConfigured(options);
    case MODE_NONE:
        break;
    }
    return 2;
}
