// linklamp-web/routes.h: each request's way through linklamp-web: the route table, looked up once
// per request, and the access handler around it (routes.cpp).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include <microhttpd.h>

#include "linklamp-web/access_policy.h"

enum { WEB_MAX_BODY = 1024 }; // bytes of a control request's body

struct ControlJob;
struct PageFile;
struct RequestContext;

// What a route asks of a request before its handler runs: view_clients and the Host header
// (every request), or also refuseControl's checks, a body of at most WEB_MAX_BODY bytes and the
// password.
enum RouteAccess { ROUTE_VIEW, ROUTE_CONTROL };

// Answers a request whose checks passed and whose body is in. HTTP's threads.
typedef enum MHD_Result (*RouteHandler)(struct MHD_Connection *c, RequestContext *ctx);

// One row of the route table: a GET row also answers HEAD.
struct Route {
    const char *method;
    const char *path; // exact
    RouteAccess access;
    RouteHandler handler;
};

// What one request has gathered between the calls of the access handler.
struct RequestContext {
    const Route *route;      // NULL until the first checks passed (a request answered at once)
    const PageFile *file;    // a page file's route: the file, NULL for 404
    uint32_t source;         // the client's address (network order)
    std::string body;        // a control request's
    bool tooLarge;           // the body went past WEB_MAX_BODY (the rest is not kept)
    ControlJob *job;         // a control request handed to the gateway link
    PasswordCheck *password; // its verification, once the body is in
};

// The row of the route table for path, or NULL (a page file's path, or none).
const Route *findRoute(const char *path);
// True when method is route's (HEAD for a GET row too).
bool routeMethodMatches(const Route *route, const char *method);

// MHD's access handler: the first checks and the route at the first call, the body at the
// next ones, then the route's handler. HTTP's threads.
enum MHD_Result handleRequest(void *, struct MHD_Connection *c, const char *url, const char *method,
                              const char *version, const char *uploadData, size_t *uploadSize,
                              void **context);
// MHD_OPTION_NOTIFY_COMPLETED: frees what the request gathered.
void requestCompleted(void *, struct MHD_Connection *c, void **context,
                      enum MHD_RequestTerminationCode);
