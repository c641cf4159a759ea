// linklamp-web/routes.cpp: each request's way: its first checks, the page's files, the API's
// GETs and the control requests handed to the gateway link.
#include "linklamp-web/routes.h"

#include <string.h>

#include <microhttpd.h>
#include <nlohmann/json.hpp>

#include "linklamp-web/access_policy.h"
#include "linklamp-web/answers.h"
#include "linklamp-web/events.h"
#include "linklamp-web/log.h"
#include "linklamp-web/page_files.h"
#include "linklamp-web/web.h"

namespace {

// What one request has gathered between the calls of the access handler.
struct RequestContext {
    bool get; // a GET or HEAD that passed the first checks, answered at the next call
    bool control;
    std::string body;
    bool tooLarge;
    ControlJob *job;
    PasswordCheck *password; // its verification, once the body is in
};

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

} // namespace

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
