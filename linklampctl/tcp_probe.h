// linklampctl/tcp_probe.h: whether a machine is up, told by a TCP connection to one of its ports.
// Implemented for Winsock 1.1 (tcp_probe_win32.cpp) and POSIX (tcp_probe_posix.cpp).
#pragma once

enum { TCP_PROBE_UP = 0, TCP_PROBE_NOT_YET = 1, TCP_PROBE_NO_HOST = 2 };

// Tries one TCP connection to host (a name or a dotted IPv4 address) on port, waiting at most
// timeoutMs for it; closes it at once. TCP_PROBE_UP when it was accepted, TCP_PROBE_NOT_YET when
// refused, unreachable or not accepted in time, TCP_PROBE_NO_HOST when the name does not resolve.
// Main thread; the socket library is started.
int tcpProbe(const char *host, unsigned port, unsigned timeoutMs);
