// linklamp-web/routes.cpp: each request's way: its first checks, the page's files, the API's
// GETs and the control requests handed to the gateway link.
#include "linklamp-web/routes.h"

#include <string.h>

#include <microhttpd.h>
#include <nlohmann/json.hpp>

#include "linklamp-web/access_policy.h"
#include "linklamp-web/answers.h"
#include "linklamp-web/events.h"
#include "linklamp-web/history_link.h"
#include "linklamp-web/metrics.h"
#include "linklamp-web/page_files.h"
#include "linklamp-web/request_deadline.h"
#include "linklamp-web/web.h"

namespace {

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

// The page's file that url names ("/" is index.html), or NULL.
const PageFile *findFile(const char *url) {
    if (strcmp(url, "/") == 0)
        url = "/index.html";
    for (size_t i = 0; i < PAGE_FILE_COUNT; i++)
        if (strcmp(url + 1, PAGE_FILES[i].name) == 0)
            return &PAGE_FILES[i];
    return NULL;
}

enum MHD_Result serveStatus(struct MHD_Connection *c, RequestContext *) {
    std::string text;
    {
        std::lock_guard<std::mutex> hold(web.lock);
        text = web.statusText;
    }
    return answer(c, MHD_HTTP_OK, "application/json", text + "\n");
}

enum MHD_Result serveHistory(struct MHD_Connection *c, RequestContext *) {
    return answer(c, MHD_HTTP_OK, "application/json", webHistoryText() + "\n");
}

enum MHD_Result serveEvents(struct MHD_Connection *c, RequestContext *) {
    return openEvents(c);
}

enum MHD_Result serveMetrics(struct MHD_Connection *c, RequestContext *) {
    return answer(c, MHD_HTTP_OK, "text/plain; version=0.0.4; charset=utf-8", metricsText());
}

enum MHD_Result serveHealth(struct MHD_Connection *c, RequestContext *) {
    bool answered;
    {
        std::lock_guard<std::mutex> hold(web.lock);
        answered = web.answered;
    }
    return answer(c, answered ? MHD_HTTP_OK : MHD_HTTP_SERVICE_UNAVAILABLE,
                  "text/plain; charset=utf-8", answered ? "ok\n" : "no answer from the gateway\n");
}

enum MHD_Result servePageFile(struct MHD_Connection *c, RequestContext *ctx) {
    if (ctx->file != NULL)
        return answerFile(c, ctx->file);
    return answerJson(c, MHD_HTTP_NOT_FOUND, "not found");
}

// A control request once its body is in: the password, the body, the job handed to the gateway
// link (the connection suspended until it is answered), then its answer.
enum MHD_Result serveControl(struct MHD_Connection *c, RequestContext *ctx, NamedRequest request) {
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
               addressText(ctx->source).c_str(), status, body.c_str());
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
    job->request = request;
    job->connection = c;
    job->done = false;
    job->status = MHD_HTTP_INTERNAL_SERVER_ERROR;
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

enum MHD_Result serveDial(struct MHD_Connection *c, RequestContext *ctx) {
    return serveControl(c, ctx, NAMED_DIAL);
}

enum MHD_Result serveHangup(struct MHD_Connection *c, RequestContext *ctx) {
    return serveControl(c, ctx, NAMED_HANGUP);
}

enum MHD_Result serveWake(struct MHD_Connection *c, RequestContext *ctx) {
    return serveControl(c, ctx, NAMED_WAKE);
}

// The API, one row a path: a GET row also answers HEAD. A view row is answered once its request
// is whole; a control row is checked by refuseControl first and gets its body.
const Route ROUTES[] = {
    {"GET", "/api/status", ROUTE_VIEW, serveStatus},
    {"GET", "/api/events", ROUTE_VIEW, serveEvents},
    {"GET", "/api/history", ROUTE_VIEW, serveHistory},
    {"GET", "/metrics", ROUTE_VIEW, serveMetrics},
    {"GET", "/healthz", ROUTE_VIEW, serveHealth},
    {"POST", "/api/dial", ROUTE_CONTROL, serveDial},
    {"POST", "/api/hangup", ROUTE_CONTROL, serveHangup},
    {"POST", "/api/wake", ROUTE_CONTROL, serveWake},
};
// Any other path: a GET of one of the page's files, else 404.
const Route PAGE_FILE_ROUTE = {"GET", NULL, ROUTE_VIEW, servePageFile};

} // namespace

const Route *findRoute(const char *path) {
    for (const Route &r : ROUTES)
        if (strcmp(path, r.path) == 0)
            return &r;
    return NULL;
}

bool routeMethodMatches(const Route *route, const char *method) {
    if (strcmp(method, route->method) == 0)
        return true;
    return strcmp(route->method, "GET") == 0 && strcmp(method, "HEAD") == 0;
}

enum MHD_Result handleRequest(void *, struct MHD_Connection *c, const char *url, const char *method,
                              const char *version, const char *uploadData, size_t *uploadSize,
                              void **context) {
    RequestContext *ctx = (RequestContext *)*context;
    if (ctx == NULL) {
        ctx = new RequestContext();
        ctx->route = NULL;
        ctx->file = NULL;
        ctx->source = sourceOf(c);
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
        const Route *route = findRoute(url);
        if (route == NULL) {
            route = &PAGE_FILE_ROUTE;
            ctx->file = findFile(url);
        }
        if (route->access == ROUTE_CONTROL) {
            if (!routeMethodMatches(route, method))
                return answerJson(c, MHD_HTTP_METHOD_NOT_ALLOWED, "use POST");
            enum MHD_Result result = MHD_NO;
            if (refuseControl(c, ctx->source, &result) != 0)
                return result;
            ctx->route = route;
            return MHD_YES;
        }
        requestArrived(c); // (a GET's: a body it may send is not read)
        if (!routeMethodMatches(route, method))
            return answerJson(c, MHD_HTTP_METHOD_NOT_ALLOWED, "use GET");
        // A GET is answered at the next call, once its request is whole: an answer queued
        // before that closes the connection after it, and a browser could reuse none.
        ctx->route = route;
        return MHD_YES;
    }
    if (ctx->route == NULL)
        return MHD_NO; // a request that was answered at once sends no body
    if (*uploadSize > 0) {
        if (ctx->route->access == ROUTE_VIEW) {
            *uploadSize = 0; // a GET's body means nothing here
            return MHD_YES;
        }
        if (ctx->body.size() + *uploadSize > WEB_MAX_BODY)
            ctx->tooLarge = true;
        else
            ctx->body.append(uploadData, *uploadSize);
        *uploadSize = 0;
        return MHD_YES;
    }
    return ctx->route->handler(c, ctx);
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
