// linklamp-web/http_server.cpp: the HTTP daemons through libmicrohttpd, one per listen address,
// each on a socket of its own bound with IP_FREEBIND; HTTPS when the configuration has keys.
#include "linklamp-web/web.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <microhttpd.h>

#include "linklamp-web/access_policy.h"
#include "linklamp-web/request_deadline.h"
#include "linklamp-web/routes.h"

namespace {

enum { LISTEN_BACKLOG = 1024 }; // connections the kernel holds before the daemon accepts them

std::vector<struct MHD_Daemon *> daemons;
// Whether each listen address (web.config.listen, same order) was this machine's at the last
// look. The main thread at the start, then the gateway link's thread.
std::vector<bool> addressServed;

void notifyConnection(void *, struct MHD_Connection *c, void **socketContext,
                      enum MHD_ConnectionNotificationCode code) {
    requestConnectionNotice(c, socketContext, code == MHD_CONNECTION_NOTIFY_CLOSED);
}

// True when address is this machine's now (or 0.0.0.0): a UDP socket can be bound to it
// without IP_FREEBIND. An answer other than "not available" counts as this machine's.
bool addressIsOwn(uint32_t address) {
    if (address == htonl(INADDR_ANY))
        return true;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return true;
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    bool own = bind(fd, (const struct sockaddr *)&a, sizeof a) == 0 || errno != EADDRNOTAVAIL;
    close(fd);
    return own;
}

// A listening TCP socket on l, bound also while the address is not this machine's yet
// (IP_FREEBIND): connections to it arrive once the address appears. -1 after a log line.
int openListenSocket(const ListenAddress &l) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        webLog("cannot serve HTTP on %s: %s", l.text.c_str(), strerror(errno));
        return -1;
    }
    int on = 1;
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = l.address;
    address.sin_port = htons(l.port);
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        setsockopt(fd, IPPROTO_IP, IP_FREEBIND, &on, sizeof on) != 0 ||
        bind(fd, (const struct sockaddr *)&address, sizeof address) != 0 ||
        listen(fd, LISTEN_BACKLOG) != 0) {
        webLog("cannot serve HTTP on %s: %s", l.text.c_str(), strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

int httpStart(void) {
    addressServed.clear();
    passwordCheckStart();
    requestDeadlineStart();
    // HTTPS: the key and certificate from memory (read at the start), TLS 1.2 and 1.3 only.
    bool tls = webTlsOn(web.config);
    struct MHD_OptionItem tlsOptions[] = {
        {MHD_OPTION_HTTPS_MEM_KEY, 0, (void *)web.config.tlsKey.pem.c_str()},
        {MHD_OPTION_HTTPS_MEM_CERT, 0, (void *)web.config.tlsCertificate.pem.c_str()},
        {MHD_OPTION_HTTPS_PRIORITIES, 0, (void *)"NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2"},
        {MHD_OPTION_END, 0, NULL}};
    if (!tls)
        tlsOptions[0].option = MHD_OPTION_END;
    for (const ListenAddress &l : web.config.listen) {
        int fd = openListenSocket(l);
        if (fd < 0) {
            httpStop();
            return -1;
        }
        struct MHD_Daemon *d = MHD_start_daemon(
            MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME |
                MHD_USE_ERROR_LOG | (tls ? MHD_USE_TLS : 0),
            l.port, acceptSource, NULL, handleRequest, NULL, MHD_OPTION_EXTERNAL_LOGGER,
            webLogFromLibrary, NULL, MHD_OPTION_LISTEN_SOCKET, (MHD_socket)fd,
            MHD_OPTION_CONNECTION_LIMIT, requestDaemonLimit(), MHD_OPTION_NOTIFY_CONNECTION,
            notifyConnection, NULL, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
            (unsigned)web.config.maxConnectionsPerSource, MHD_OPTION_CONNECTION_TIMEOUT,
            (unsigned)web.config.requestTimeout, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
            (size_t)WEB_MEMORY_PER_CONNECTION, MHD_OPTION_NOTIFY_COMPLETED, requestCompleted, NULL,
            MHD_OPTION_ARRAY, tlsOptions, MHD_OPTION_END);
        if (d == NULL) {
            webLog("cannot serve HTTP on %s", l.text.c_str());
            close(fd);
            httpStop();
            return -1;
        }
        daemons.push_back(d);
        bool own = addressIsOwn(l.address);
        addressServed.push_back(own);
        if (own)
            webLog("serving %s on %s", tls ? "HTTPS" : "HTTP", l.text.c_str());
        else
            webLog("awaiting %s: the address is not this machine's yet; it is served once it is",
                   l.text.c_str());
    }
    return 0;
}

void httpLookAtAddresses(void) {
    for (size_t i = 0; i < addressServed.size() && i < web.config.listen.size(); i++) {
        const ListenAddress &l = web.config.listen[i];
        bool own = addressIsOwn(l.address);
        if (own == addressServed[i])
            continue;
        addressServed[i] = own;
        const char *scheme = webTlsOn(web.config) ? "HTTPS" : "HTTP";
        if (own)
            webLog("serving %s on %s (the address is now this machine's)", scheme, l.text.c_str());
        else
            webLog("no longer serving %s on %s: the address is gone", scheme, l.text.c_str());
    }
}

void httpResumeConnection(void *connection) {
    MHD_resume_connection((struct MHD_Connection *)connection);
}

void httpStop(void) {
    passwordCheckStop(); // resumes what waits for a hash
    requestDeadlineStop();
    httpWakeEventClients();
    for (struct MHD_Daemon *d : daemons)
        MHD_stop_daemon(d);
    daemons.clear();
}
