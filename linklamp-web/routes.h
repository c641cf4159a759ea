// linklamp-web/routes.h: each request's way through linklamp-web (routes.cpp).
#pragma once

#include <stddef.h>

#include <microhttpd.h>

// MHD's access handler: the first checks, then the page's files, the API's GETs and the control
// requests. HTTP's threads.
enum MHD_Result handleRequest(void *, struct MHD_Connection *c, const char *url, const char *method,
                              const char *version, const char *uploadData, size_t *uploadSize,
                              void **context);
// MHD_OPTION_NOTIFY_COMPLETED: frees what the request gathered.
void requestCompleted(void *, struct MHD_Connection *c, void **context,
                      enum MHD_RequestTerminationCode);
