// linklamp-web/http_server.cpp: HTTP through libmicrohttpd: who may see and who may act, the
// page's files, the API, the event streams (suspended while nothing changed), HTTPS when the
// configuration has keys; the metrics' text is metrics.cpp's.
#include "linklamp-web/web.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <unordered_map>

#include <microhttpd.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include "linklamp-web/page_files.h"

namespace {

std::vector<struct MHD_Daemon *> daemons;
// Whether each listen address (web.config.listen, same order) was this machine's at the last
// look. The main thread at the start, then the gateway link's thread.
std::vector<bool> addressServed;

const char CONTENT_SECURITY_POLICY[] = "default-src 'self'; frame-ancestors 'none'; "
                                       "base-uri 'none'; form-action 'none'";

int64_t monotonicMs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// One open /api/events stream. Written under web.lock.
struct EventClient {
    struct MHD_Connection *connection;
    uint64_t sent;       // the version last sent
    std::string pending; // bytes still to send
    size_t offset;
    bool started;
    bool suspended;
    int64_t lastSendMs;
};
std::vector<EventClient *> eventClients;

// What one request has gathered between the calls of the access handler.
struct RequestContext {
    bool get; // a GET or HEAD that passed the first checks, answered at the next call
    bool control;
    std::string body;
    bool tooLarge;
    ControlJob *job;
    PasswordCheck *password; // its verification, once the body is in
};

// A token bucket of control requests per source. Under web.lock.
struct Bucket {
    double tokens;
    int64_t lastMs;
};
std::unordered_map<uint32_t, Bucket> controlBuckets;

// Refused connections, logged at most once per 10 s with the count since.
int64_t deniedLogMs = -100000;
uint64_t deniedSinceLog;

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

void addCommonHeaders(struct MHD_Response *r, const char *type) {
    MHD_add_response_header(r, "Content-Security-Policy", CONTENT_SECURITY_POLICY);
    MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(r, "Referrer-Policy", "no-referrer");
    MHD_add_response_header(r, "X-Frame-Options", "DENY");
    MHD_add_response_header(r, "Cache-Control", "no-store");
    if (type != NULL)
        MHD_add_response_header(r, "Content-Type", type);
}

enum MHD_Result answer(struct MHD_Connection *c, unsigned status, const char *type,
                       const std::string &body, const char *authenticate = NULL) {
    struct MHD_Response *r =
        MHD_create_response_from_buffer(body.size(), (void *)body.data(), MHD_RESPMEM_MUST_COPY);
    if (r == NULL)
        return MHD_NO;
    addCommonHeaders(r, type);
    if (authenticate != NULL)
        MHD_add_response_header(r, "WWW-Authenticate", authenticate);
    enum MHD_Result result = MHD_queue_response(c, status, r);
    MHD_destroy_response(r);
    return result;
}

enum MHD_Result answerJson(struct MHD_Connection *c, unsigned status, const char *outcome) {
    nlohmann::ordered_json body;
    body["outcome"] = outcome;
    return answer(c, status, "application/json", body.dump() + "\n");
}

// A refusal after which the connection closes, so that nothing behind the request on it is read
// as another request.
enum MHD_Result answerAndClose(struct MHD_Connection *c, unsigned status, const char *outcome) {
    nlohmann::ordered_json object;
    object["outcome"] = outcome;
    std::string body = object.dump() + "\n";
    struct MHD_Response *r =
        MHD_create_response_from_buffer(body.size(), (void *)body.data(), MHD_RESPMEM_MUST_COPY);
    if (r == NULL)
        return MHD_NO;
    addCommonHeaders(r, "application/json");
    MHD_add_response_header(r, "Connection", "close");
    enum MHD_Result result = MHD_queue_response(c, status, r);
    MHD_destroy_response(r);
    return result;
}

enum MHD_Result answerFile(struct MHD_Connection *c, const PageFile *f) {
    struct MHD_Response *r =
        MHD_create_response_from_buffer(f->size, (void *)f->data, MHD_RESPMEM_PERSISTENT);
    if (r == NULL)
        return MHD_NO;
    addCommonHeaders(r, f->type);
    enum MHD_Result result = MHD_queue_response(c, MHD_HTTP_OK, r);
    MHD_destroy_response(r);
    return result;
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

// The media type without its parameters is application/json.
bool isJsonType(const char *type) {
    if (type == NULL)
        return false;
    size_t n = strcspn(type, "; \t");
    return n == 16 && strncasecmp(type, "application/json", 16) == 0;
}

// Takes one token of source's bucket; false when it is empty.
bool takeControlToken(uint32_t source) {
    int64_t now = monotonicMs();
    std::lock_guard<std::mutex> hold(web.lock);
    if (controlBuckets.size() > 4096)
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

// Reads {"name_hex": "..."} (the name's exact bytes, as the page sends them) or {"name": "..."}
// into the job's names; false for anything else.
bool readControlBody(const std::string &body, ControlJob *job) {
    nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return false;
    auto name = parsed.find("name");
    auto hex = parsed.find("name_hex");
    if ((name != parsed.end() && !name->is_string()) || (hex != parsed.end() && !hex->is_string()))
        return false;
    std::string text = name != parsed.end() ? name->get<std::string>() : std::string();
    std::string bytes = hex != parsed.end() ? hex->get<std::string>() : std::string();
    return webTakeControlName(name != parsed.end() ? &text : NULL,
                              hex != parsed.end() ? &bytes : NULL, job) == 0;
}

ssize_t readEvents(void *cls, uint64_t, char *buffer, size_t max) {
    EventClient *e = (EventClient *)cls;
    int64_t now = monotonicMs();
    std::lock_guard<std::mutex> hold(web.lock);
    if (web.stop)
        return MHD_CONTENT_READER_END_OF_STREAM;
    if (e->offset >= e->pending.size()) {
        e->pending.clear();
        e->offset = 0;
        if (!e->started) {
            e->pending = "retry: 1000\n\n";
            e->started = true;
        }
        if (e->sent != web.version && !web.eventText.empty()) {
            e->pending += web.eventText;
            e->sent = web.version;
        } else if (e->pending.empty() && now - e->lastSendMs >= WEB_KEEPALIVE_MS / 2) {
            // (half the period: the resume that asks for it may come a little early)
            e->pending = ": keep-alive\n\n";
        }
    }
    if (e->pending.empty()) {
        // Nothing to send: the stream waits, off the daemon's loop, until a change resumes it.
        e->suspended = true;
        MHD_suspend_connection(e->connection);
        return 0;
    }
    size_t n = e->pending.size() - e->offset;
    if (n > max)
        n = max;
    memcpy(buffer, e->pending.data() + e->offset, n);
    e->offset += n;
    e->lastSendMs = now;
    return (ssize_t)n;
}

void freeEvents(void *cls) {
    EventClient *e = (EventClient *)cls;
    std::lock_guard<std::mutex> hold(web.lock);
    for (size_t i = 0; i < eventClients.size(); i++) {
        if (eventClients[i] == e) {
            eventClients[i] = eventClients.back();
            eventClients.pop_back();
            break;
        }
    }
    web.eventClients--;
    delete e;
}

enum MHD_Result openEvents(struct MHD_Connection *c) {
    EventClient *e = new EventClient();
    e->connection = c;
    e->sent = 0;
    e->offset = 0;
    e->started = false;
    e->suspended = false;
    e->lastSendMs = monotonicMs();
    {
        std::lock_guard<std::mutex> hold(web.lock);
        if (web.eventClients >= web.config.maxEventClients) {
            delete e;
            e = NULL;
        } else {
            eventClients.push_back(e);
            web.eventClients++;
        }
    }
    if (e == NULL)
        return answerJson(c, MHD_HTTP_SERVICE_UNAVAILABLE, "too many event streams");
    struct MHD_Response *r =
        MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, readEvents, e, freeEvents);
    if (r == NULL) {
        freeEvents(e);
        return MHD_NO;
    }
    addCommonHeaders(r, "text/event-stream");
    enum MHD_Result result = MHD_queue_response(c, MHD_HTTP_OK, r);
    MHD_destroy_response(r);
    return result;
}

const PageFile *findFile(const char *url) {
    if (strcmp(url, "/") == 0)
        url = "/index.html";
    for (size_t i = 0; i < PAGE_FILE_COUNT; i++)
        if (strcmp(url + 1, PAGE_FILES[i].name) == 0)
            return &PAGE_FILES[i];
    return NULL;
}

NamedRequest controlKind(const char *url, bool *found) {
    *found = true;
    if (strcmp(url, "/api/dial") == 0)
        return NAMED_DIAL;
    if (strcmp(url, "/api/hangup") == 0)
        return NAMED_HANGUP;
    if (strcmp(url, "/api/wake") == 0)
        return NAMED_WAKE;
    *found = false;
    return NAMED_DIAL;
}

enum MHD_Result handleRequest(void *, struct MHD_Connection *c, const char *url, const char *method,
                              const char *version, const char *uploadData, size_t *uploadSize,
                              void **context) {
    RequestContext *ctx = (RequestContext *)*context;
    uint32_t source = sourceOf(c);
    if (ctx == NULL) {
        ctx = new RequestContext();
        ctx->get = false;
        ctx->control = false;
        ctx->tooLarge = false;
        ctx->job = NULL;
        ctx->password = NULL;
        *context = ctx;
        // The first call: the request line and the headers only.
        const char *doubt = requestDoubt(c, method, version);
        if (doubt != NULL)
            return answerAndClose(c, MHD_HTTP_BAD_REQUEST, doubt);
        if (!hostAllowed(MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Host")))
            return answerJson(c, MHD_HTTP_MISDIRECTED_REQUEST, "unknown server name");
        bool isGet = strcmp(method, "GET") == 0 || strcmp(method, "HEAD") == 0;
        bool control = false;
        NamedRequest kind = controlKind(url, &control);
        (void)kind;
        if (control) {
            if (strcmp(method, "POST") != 0)
                return answerJson(c, MHD_HTTP_METHOD_NOT_ALLOWED, "use POST");
            enum MHD_Result result = MHD_NO;
            if (refuseControl(c, source, &result) != 0)
                return result;
            ctx->control = true;
            return MHD_YES;
        }
        requestArrived(c); // (a GET's: a body it may send is not read)
        if (!isGet)
            return answerJson(c, MHD_HTTP_METHOD_NOT_ALLOWED, "use GET");
        // A GET is answered at the next call, once its request is whole: an answer queued
        // before that closes the connection after it, and a browser could reuse none.
        ctx->get = true;
        return MHD_YES;
    }
    if (ctx->get) {
        if (*uploadSize > 0) {
            *uploadSize = 0; // a GET's body means nothing here
            return MHD_YES;
        }
        if (strcmp(url, "/api/status") == 0) {
            std::string text;
            {
                std::lock_guard<std::mutex> hold(web.lock);
                text = web.statusText;
            }
            return answer(c, MHD_HTTP_OK, "application/json", text + "\n");
        }
        if (strcmp(url, "/api/events") == 0)
            return openEvents(c);
        if (strcmp(url, "/metrics") == 0)
            return answer(c, MHD_HTTP_OK, "text/plain; version=0.0.4; charset=utf-8",
                          metricsText());
        if (strcmp(url, "/healthz") == 0) {
            bool answered;
            {
                std::lock_guard<std::mutex> hold(web.lock);
                answered = web.answered;
            }
            return answer(c, answered ? MHD_HTTP_OK : MHD_HTTP_SERVICE_UNAVAILABLE,
                          "text/plain; charset=utf-8",
                          answered ? "ok\n" : "no answer from the gateway\n");
        }
        const PageFile *f = findFile(url);
        if (f != NULL)
            return answerFile(c, f);
        return answerJson(c, MHD_HTTP_NOT_FOUND, "not found");
    }
    if (!ctx->control)
        return MHD_NO; // a request that was answered at once sends no body
    if (*uploadSize > 0) {
        if (ctx->body.size() + *uploadSize > WEB_MAX_BODY)
            ctx->tooLarge = true;
        else
            ctx->body.append(uploadData, *uploadSize);
        *uploadSize = 0;
        return MHD_YES;
    }
    if (ctx->job != NULL) {
        // Resumed: the gateway link has answered the job.
        ControlJob *job = ctx->job;
        std::string body;
        int status;
        {
            std::lock_guard<std::mutex> hold(web.lock);
            if (!job->done)
                return MHD_YES;
            body = job->body;
            status = job->status;
        }
        static const char *const WORDS[] = {"dial", "hangup", "wake"};
        webLog("%s of '%s' by %s: %d %s", WORDS[job->request], job->name.c_str(),
               addressText(source).c_str(), status, body.c_str());
        return answer(c, (unsigned)status, "application/json", body + "\n");
    }
    requestArrived(c);
    if (!web.config.passwordHash.empty()) {
        int password = passwordCheckStep(c, &ctx->password);
        if (password == PASSWORD_WAIT)
            return MHD_YES; // suspended; called again once the password is hashed
        if (password == PASSWORD_WRONG)
            return answerPasswordNeeded(c);
        if (password == PASSWORD_BUSY) {
            {
                std::lock_guard<std::mutex> hold(web.lock);
                web.controlLimited++;
            }
            return answerJson(c, MHD_HTTP_TOO_MANY_REQUESTS, "too many password attempts");
        }
    }
    if (ctx->tooLarge) {
        std::lock_guard<std::mutex> hold(web.lock);
        web.controlBad++;
    }
    if (ctx->tooLarge)
        return answerJson(c, MHD_HTTP_CONTENT_TOO_LARGE, "the body is too large");
    ControlJob *job = new ControlJob();
    bool found;
    job->request = controlKind(url, &found);
    job->connection = c;
    job->done = false;
    job->status = 500;
    if (!readControlBody(ctx->body, job)) {
        delete job;
        {
            std::lock_guard<std::mutex> hold(web.lock);
            web.controlBad++;
        }
        return answerJson(c, MHD_HTTP_BAD_REQUEST,
                          "the body must be {\"name\": \"...\"} or {\"name_hex\": \"...\"}");
    }
    ctx->job = job;
    MHD_suspend_connection(c);
    queueControlJob(job);
    return MHD_YES;
}

void requestCompleted(void *, struct MHD_Connection *c, void **context,
                      enum MHD_RequestTerminationCode) {
    requestAnswered(c);
    RequestContext *ctx = (RequestContext *)*context;
    if (ctx == NULL)
        return;
    passwordCheckFree(ctx->password);
    delete ctx->job;
    delete ctx;
    *context = NULL;
}

enum MHD_Result acceptSource(void *, const struct sockaddr *address, socklen_t) {
    if (address->sa_family == AF_INET &&
        networkListContains(&web.config.viewClients,
                            ((const struct sockaddr_in *)address)->sin_addr.s_addr))
        return MHD_YES;
    int64_t now = monotonicMs();
    uint64_t count = 0;
    {
        std::lock_guard<std::mutex> hold(web.lock);
        web.deniedConnections++;
        deniedSinceLog++;
        if (now - deniedLogMs >= 10000) {
            count = deniedSinceLog;
            deniedSinceLog = 0;
            deniedLogMs = now;
        }
    }
    if (count > 0) {
        std::string from = address->sa_family == AF_INET
                               ? addressText(((const struct sockaddr_in *)address)->sin_addr.s_addr)
                               : std::string("another address family");
        webLog("refused %llu connection%s from outside view_clients (the latest from %s)",
               (unsigned long long)count, count == 1 ? "" : "s", from.c_str());
    }
    return MHD_NO;
}

void notifyConnection(void *, struct MHD_Connection *c, void **socketContext,
                      enum MHD_ConnectionNotificationCode code) {
    requestConnectionNotice(c, socketContext, code == MHD_CONNECTION_NOTIFY_CLOSED);
}

// libmicrohttpd's own messages, as log lines of this program. Most are caused by a client at will
// (one per dropped connection, departed stream or malformed request), so each kind (its format)
// is written at most once per WEB_LOG_EVERY_MS, with the count of those left out.
__attribute__((format(printf, 2, 0))) void logFromLibrary(void *, const char *format,
                                                          va_list args) {
    uint64_t count = logThrottle(format, monotonicMs());
    if (count == 0)
        return;
    char text[512];
    vsnprintf(text, sizeof text, format, args);
    size_t n = strlen(text);
    while (n > 0 && text[n - 1] == '\n')
        text[--n] = '\0';
    if (count == 1)
        webLog("libmicrohttpd: %s", text);
    else
        webLog("libmicrohttpd: %s (and %llu more like it since the last such line)", text,
               (unsigned long long)(count - 1));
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
        bind(fd, (const struct sockaddr *)&address, sizeof address) != 0 || listen(fd, 1024) != 0) {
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
            logFromLibrary, NULL, MHD_OPTION_LISTEN_SOCKET, (MHD_socket)fd,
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

void httpWakeEventClients(void) {
    std::vector<struct MHD_Connection *> resume;
    {
        std::lock_guard<std::mutex> hold(web.lock);
        for (EventClient *e : eventClients) {
            if (e->suspended) {
                e->suspended = false;
                resume.push_back(e->connection);
            }
        }
    }
    // A suspended connection cannot end, so each one is still there.
    for (struct MHD_Connection *c : resume)
        MHD_resume_connection(c);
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

void webLog(const char *format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Bytes from clients are shown as \xHH, so that nobody can forge a log line.
    std::string out;
    for (const unsigned char *p = (const unsigned char *)text; *p != '\0'; p++) {
        if (*p < 0x20 || *p >= 0x7F) {
            char hex[5];
            snprintf(hex, sizeof hex, "\\x%02x", *p);
            out += hex;
        } else {
            out += (char)*p;
        }
    }
    fprintf(stderr, "%s\n", out.c_str());
}
