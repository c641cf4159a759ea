// tests/support/test_namespace.h: skips that hold only outside the test namespace.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

// Whether this runs inside the namespace of scripts/netns-run.sh: root of its own user
// namespace (real root when root ran it), with nobody mapped, free to make network interfaces.
inline bool insideTestNamespace() {
    const char *netns = getenv("LINKLAMP_NETNS");
    return netns != nullptr && strcmp(netns, "ready") == 0;
}

// Skips the test with REASON; inside the test namespace, where the case can be set up on every
// machine, fails it instead, so that a suite never passes there with the case left out.
#define SKIP_OUTSIDE_TEST_NAMESPACE(reason)                                                        \
    do {                                                                                           \
        if (insideTestNamespace())                                                                 \
            FAIL() << reason << " (inside the test namespace of scripts/netns-run.sh)";            \
        GTEST_SKIP() << reason;                                                                    \
    } while (0)
