// linklamp-web/access_policy.h: who may see and who may act: the source at accept, the head's
// framing (request_rules.cpp), the Host header and a control request's lists, headers and rate
// (access_policy.cpp), its password, checked off the HTTP threads (password_check.cpp).
#pragma once

#include <stdint.h>
#include <sys/socket.h>

#include <string>

#include <microhttpd.h>

enum {
    WEB_PASSWORD_MAX = 1024,         // bytes of a control password; a longer one is wrong unhashed
    WEB_PASSWORD_IN_FLIGHT = 4,      // control passwords queued or being hashed, in all
    WEB_PASSWORD_WRONG_PER_S = 4,    // hashes per second that may turn out wrong, in all (each
    WEB_PASSWORD_WRONG_BURST = 8,    // ~50 ms of one core), and their bursts; past them 429
    WEB_PASSWORD_FRESH_PER_S = 1,    // beyond those, for sources without a wrong password in
    WEB_PASSWORD_FRESH_BURST = 2,    // the last minute (and one more in flight)
    WEB_PASSWORD_MEMORY_MS = 60000,  // how long a source's wrong password is remembered
    WEB_PASSWORD_SOURCES_MAX = 4096, // sources with a remembered wrong password; past it, afresh
    WEB_CONTROL_SOURCES_MAX = 4096   // sources with a control bucket; past it they start afresh
};

// MHD's accept policy: view_clients; the refusals are counted and logged as lines a client
// causes at will. HTTP's threads.
enum MHD_Result acceptSource(void *, const struct sockaddr *address, socklen_t);
// The client's IPv4 address (network order), 0 for another family.
uint32_t sourceOf(struct MHD_Connection *c);
// An IPv4 address (network order) as dotted text.
std::string addressText(uint32_t address);

// Looks at the request's head (connection: an MHD connection, with the method and version the
// handler got at its first call) for what two HTTP parsers could read two ways: a NUL inside
// it, a folded header line, more than one Host, Content-Length, Transfer-Encoding or
// Authorization, Content-Length with Transfer-Encoding, a coding other than chunked, a NUL
// inside the Basic credentials. NULL when the request may go on, else the reason; it is refused
// with 400 and its connection closed. HTTP's threads.
const char *requestDoubt(void *connection, const char *method, const char *version);
// True when the Host header names this service: a server name or a listen address, with or
// without a listen port. Anything else may be a name an attacker's DNS points here.
bool hostAllowed(const char *host);

// The checks of a control request before its body is read: control_clients, Content-Type,
// X-LinkLamp, Origin (against CSRF), the source's rate, a password offered when one is set.
// Returns 0 to go on, or queues the refusal into *result and returns its status.
unsigned refuseControl(struct MHD_Connection *c, uint32_t source, enum MHD_Result *result);
// Answers 401 with the Basic challenge, counted as refused.
enum MHD_Result answerPasswordNeeded(struct MHD_Connection *c);

// The control password's verification off the HTTP thread (password_check.cpp).
struct PasswordCheck;
enum { PASSWORD_GOOD, PASSWORD_WRONG, PASSWORD_WAIT, PASSWORD_BUSY };
// Starts and stops the worker that hashes; stopping answers what still waits as wrong.
int passwordCheckStart(void);
void passwordCheckStop(void);
// The password of c's request (HTTP Basic), once its body is in: PASSWORD_GOOD (also when it is
// the one that verified last), PASSWORD_WRONG, PASSWORD_BUSY (too many checks or wrong
// passwords just now: nothing hashed), or PASSWORD_WAIT: c is suspended with *check under way
// and resumed when it is done; the access handler calls again then. *check is the request's:
// passwordCheckFree at its end.
int passwordCheckStep(struct MHD_Connection *c, PasswordCheck **check);
void passwordCheckFree(PasswordCheck *check);
// The checks' counters as Prometheus text.
std::string passwordCheckMetrics(void);
