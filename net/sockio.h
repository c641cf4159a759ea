// net/sockio.h: the datagram endpoint every packet of the program goes through.
// Implemented for Winsock 1.1 (sockio_winsock.cpp) and POSIX (sockio_posix.cpp) with the same
// names and results.
#pragma once

#include <stdint.h>

#if defined(_WIN32)
typedef uintptr_t Socket; // a Winsock SOCKET
#else
typedef int Socket;
#endif

// The invalid socket, INVALID_SOCKET (-1): no socket.
#define NO_SOCKET ((Socket) ~(Socket)0)

enum { SREADT_ERROR = -1, SREADT_TIMEOUT = -3 };

// Starts the socket library, version 1.1 (a no-op on POSIX); 0 on success.
int socketLibraryStartup(void);
// Stops the socket library (a no-op on POSIX); 0 on success.
int socketLibraryCleanup(void);

// Reads host as a dotted IPv4 address (inet_addr's forms) or looks it up as an IPv4 host name,
// into *address (network order); false when the name does not resolve. inet_addr cannot tell
// 255.255.255.255 from its failure, so sockio leaves that address to the name look-up; with
// allOnesDotted it is read as the dotted address it is.
bool lookUpHostAddress(const char *host, bool allOnesDotted, uint32_t *address);

// Opens a UDP socket connected to host (a name or a dotted IPv4 address) on the "echo"/"udp"
// service port, broadcast sending enabled before the connect. Returns the socket, or NO_SOCKET
// after writing a diagnostic (standard output, or a message box for an unresolvable host).
Socket sockio(const char *host);

// As sockio, on port (1..65535) instead of the "echo" service port; the connect failure line
// names the port by its number. NO_SOCKET at once for a port out of range.
Socket sockioPort(const char *host, unsigned port);

// Waits at most one second for a datagram and receives it into buffer (at least RECEIVE_LIMIT
// bytes, the longest datagram of net/exchange.h; not terminated). Returns the byte count,
// SREADT_ERROR (also for a datagram longer than RECEIVE_LIMIT and for a failed wait, which emits a
// debugger line) or SREADT_TIMEOUT.
int sReadT(Socket socket, char *buffer);

// Sends one datagram with no flags; returns the byte count or -1.
int sendDatagram(Socket socket, const void *data, int length);

// Closes a socket that sockio returned; NO_SOCKET is ignored.
void closeSocket(Socket socket);
