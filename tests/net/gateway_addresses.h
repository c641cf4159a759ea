// tests/net/gateway_addresses.h: the addresses of tests/net/socket_gateway.script and what each
// one answers, for the socket tests of both platforms.
#pragma once

#include <chrono>

#define NAMED_ECHO_HOST "gateway.test" // 127.0.0.2 in the test hosts file: echoes the request
#define SILENT_HOST "127.0.0.10"       // never answers
#define EMPTY_HOST "127.0.0.11"        // answers with an empty datagram
#define OVERSIZE_HOST "127.0.0.12"     // answers with 1500 bytes
#define ECHO_HOST "127.0.0.13"         // echoes the request
#define LIST_HOST "127.0.0.14"         // "1<a>\nb\n"
#define FULL_HOST "127.0.0.15"         // exactly 1400 bytes of 'x', no NUL
#define NUL_HOST "127.0.0.16"          // "0A\nB", a NUL, then more text
#define UNKNOWN_HOST "nosuch.invalid"  // resolves nowhere

inline double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
