// linklamp-web/access_policy.cpp: who may see and who may act: view_clients at accept, the Host
// header, and for a control request control_clients, its headers (Content-Type, X-LinkLamp,
// Origin), its rate per source and whether it offers the password.
#include "linklamp-web/access_policy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>

#include <unordered_map>

#include <microhttpd.h>
#include <sodium.h>

#include "linklamp-web/answers.h"
#include "linklamp-web/web.h"

namespace {

// A token bucket of control requests per source. Under web.lock.
struct Bucket {
    double tokens;
    int64_t lastMs;
};
std::unordered_map<uint32_t, Bucket> controlBuckets;

// The media type without its parameters is application/json.
bool isJsonType(const char *type) {
    if (type == NULL)
        return false;
    size_t n = strcspn(type, "; \t");
    return n == 16 && strncasecmp(type, "application/json", 16) == 0;
}

// Takes one token of source's bucket; false when it is empty.
bool takeControlToken(uint32_t source) {
    int64_t now = webClockMs();
    std::lock_guard<std::mutex> hold(web.lock);
    if (controlBuckets.size() > WEB_CONTROL_SOURCES_MAX)
        controlBuckets.clear(); // a flood of sources: start afresh rather than grow
    auto found = controlBuckets.find(source);
    if (found == controlBuckets.end())
        found = controlBuckets.emplace(source, Bucket{web.config.controlBurst, now}).first;
    Bucket &b = found->second;
    b.tokens += (double)(now - b.lastMs) / 1000.0 * web.config.controlRate;
    if (b.tokens > web.config.controlBurst)
        b.tokens = web.config.controlBurst;
    b.lastMs = now;
    if (b.tokens < 1.0) {
        web.controlLimited++;
        return false;
    }
    b.tokens -= 1.0;
    return true;
}

// True when the request carries a password by HTTP Basic; it is verified once the body is in
// (password_check.cpp), off this thread.
bool passwordOffered(struct MHD_Connection *c) {
    char *password = NULL;
    char *user = MHD_basic_auth_get_username_password(c, &password);
    bool offered = password != NULL;
    if (password != NULL) {
        sodium_memzero(password, strlen(password));
        MHD_free(password);
    }
    if (user != NULL)
        MHD_free(user);
    return offered;
}

} // namespace

uint32_t sourceOf(struct MHD_Connection *c) {
    const union MHD_ConnectionInfo *info =
        MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (info == NULL || info->client_addr == NULL || info->client_addr->sa_family != AF_INET)
        return 0;
    return ((const struct sockaddr_in *)info->client_addr)->sin_addr.s_addr;
}

std::string addressText(uint32_t address) {
    char text[INET_ADDRSTRLEN];
    struct in_addr a;
    a.s_addr = address;
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// True when the Host header names this service: a server name or a listen address, with or
// without a listen port. Anything else may be a name an attacker's DNS points here.
bool hostAllowed(const char *host) {
    if (host == NULL)
        return false;
    std::string h(host);
    for (const ListenAddress &l : web.config.listen) {
        const std::string port = ":" + std::to_string(l.port);
        if (h == l.host || h == l.host + port)
            return true;
        for (const std::string &name : web.config.serverNames)
            if (strcasecmp(h.c_str(), name.c_str()) == 0 ||
                strcasecmp(h.c_str(), (name + port).c_str()) == 0)
                return true;
    }
    return false;
}

enum MHD_Result answerPasswordNeeded(struct MHD_Connection *c) {
    {
        std::lock_guard<std::mutex> hold(web.lock);
        web.controlRefused++;
    }
    return answer(c, MHD_HTTP_UNAUTHORIZED, "application/json",
                  "{\"outcome\":\"password needed\"}\n",
                  "Basic realm=\"linklamp-web\", charset=\"UTF-8\"");
}

// The checks of a control request before its body is read. Returns 0 to go on, or queues the
// refusal and returns its status.
unsigned refuseControl(struct MHD_Connection *c, uint32_t source, enum MHD_Result *result) {
    const char *why = NULL;
    unsigned status = MHD_HTTP_FORBIDDEN;
    if (!networkListContains(&web.config.controlClients, source)) {
        why = "not allowed to control";
    } else if (!isJsonType(MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Content-Type"))) {
        why = "a control request needs Content-Type: application/json";
    } else {
        const char *marker = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "X-LinkLamp");
        const char *origin = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Origin");
        const char *host = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Host");
        if (marker == NULL || strcmp(marker, "1") != 0)
            why = "a control request needs X-LinkLamp: 1";
        else if (origin != NULL &&
                 std::string(origin) !=
                     (webTlsOn(web.config) ? "https://" : "http://") + std::string(host))
            why = "a control request from another origin";
    }
    if (why == NULL && !takeControlToken(source)) {
        why = "too many control requests";
        status = MHD_HTTP_TOO_MANY_REQUESTS;
    }
    if (why == NULL && !web.config.passwordHash.empty() && !passwordOffered(c)) {
        *result = answerPasswordNeeded(c);
        return MHD_HTTP_UNAUTHORIZED;
    }
    if (why == NULL)
        return 0;
    if (status == MHD_HTTP_FORBIDDEN) {
        std::lock_guard<std::mutex> hold(web.lock);
        web.controlRefused++;
    }
    *result = answerJson(c, status, why);
    return status;
}

enum MHD_Result acceptSource(void *, const struct sockaddr *address, socklen_t) {
    if (address->sa_family == AF_INET &&
        networkListContains(&web.config.viewClients,
                            ((const struct sockaddr_in *)address)->sin_addr.s_addr))
        return MHD_YES;
    {
        std::lock_guard<std::mutex> hold(web.lock);
        web.deniedConnections++;
    }
    // A stranger causes these at will: one line a period, with the count since the last one.
    static const char REFUSED_KIND[] = "refused connections from outside view_clients";
    uint64_t count = logThrottle(REFUSED_KIND, webClockMs());
    if (count > 0) {
        std::string from = address->sa_family == AF_INET
                               ? addressText(((const struct sockaddr_in *)address)->sin_addr.s_addr)
                               : std::string("another address family");
        webLog("refused %llu connection%s from outside view_clients (the latest from %s)",
               (unsigned long long)count, count == 1 ? "" : "s", from.c_str());
    }
    return MHD_NO;
}
