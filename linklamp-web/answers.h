// linklamp-web/answers.h: the HTTP answers of linklamp-web, each with the same security headers.
#pragma once

#include <string>

#include <microhttpd.h>

struct PageFile;

// Adds the headers every answer carries (the page's Content-Security-Policy, no sniffing, no
// referrer, no framing, no caching) and Content-Type when type is not null.
void addCommonHeaders(struct MHD_Response *r, const char *type);
// Queues body with status and type (and WWW-Authenticate when authenticate is not null).
enum MHD_Result answer(struct MHD_Connection *c, unsigned status, const char *type,
                       const std::string &body, const char *authenticate = NULL);
// Queues {"outcome": outcome} with status.
enum MHD_Result answerJson(struct MHD_Connection *c, unsigned status, const char *outcome);
// A refusal after which the connection closes, so that nothing behind the request on it is read
// as another request.
enum MHD_Result answerAndClose(struct MHD_Connection *c, unsigned status, const char *outcome);
// Queues one of the page's files.
enum MHD_Result answerFile(struct MHD_Connection *c, const PageFile *f);
