// linklampctl/datagram.h: the client's own UDP endpoint, under its exchange with the gateway and
// its magic packets: a refusal told apart from silence and from a cut datagram (the host's
// address comes from lookUpHostAddress of net/sockio.h). One file per platform
// (datagram_posix.cpp, datagram_win32.cpp: Winsock 1.1), chosen by the build.
#pragma once

#include <stdint.h>

#include "net/sockio.h"

enum {
    DATAGRAM_REFUSED = -1,  // the port is closed there: nothing listens (ICMP port unreachable)
    DATAGRAM_TOO_LONG = -2, // a datagram longer than RECEIVE_LIMIT came
    DATAGRAM_NOTHING = -3,  // nothing to receive after all
    DATAGRAM_FAILED = -4    // any other failure; its error number is handed back
};

// The port of the "echo"/"udp" service in network order, or 0 when the services database has
// no such entry.
uint16_t datagramEchoPort(void);

// Opens a UDP socket connected to address:port (both in network order), broadcast sending
// enabled. NO_SOCKET with the system's error number in *error when it cannot.
Socket datagramOpen(uint32_t address, uint16_t port, int *error);

// Sends one datagram: its length, DATAGRAM_REFUSED, or DATAGRAM_FAILED with *error.
int datagramSend(Socket socket, const void *data, int length, int *error);

// Receives one waiting datagram into buffer (at least RECEIVE_LIMIT bytes), without waiting:
// its length (0 to RECEIVE_LIMIT), or DATAGRAM_REFUSED, DATAGRAM_TOO_LONG, DATAGRAM_NOTHING, or
// DATAGRAM_FAILED with *error.
int datagramReceive(Socket socket, char *buffer, int *error);

// Closes a socket of datagramOpen; NO_SOCKET is ignored.
void datagramClose(Socket socket);

enum LookUpEnd { LOOKUP_FOUND = 0, LOOKUP_NOT_FOUND = 1, LOOKUP_TIMED_OUT = 2 };

// Looks up host (a host name; dotted addresses are read by lookUpHostAddress) as an IPv4
// address into *address (network order), waiting at most ms for the system's resolver, which
// may take many seconds when a name server is silent. A look-up that ran out of time goes on
// in the background until the process ends; at most a few per run.
LookUpEnd datagramLookUp(const char *host, uint32_t ms, uint32_t *address);

// Words for an error number of datagramOpen or datagramSend that a moment may cure, such as
// "network unreachable" (no route to the address), or null for any other.
const char *datagramErrorWords(int error);
