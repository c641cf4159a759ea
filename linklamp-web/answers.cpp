// linklamp-web/answers.cpp: the HTTP answers, each with the same security headers: a text, a
// JSON outcome, a refusal that closes the connection, a page file.
#include "linklamp-web/answers.h"

#include <microhttpd.h>
#include <nlohmann/json.hpp>

#include "linklamp-web/page_files.h"

namespace {

const char CONTENT_SECURITY_POLICY[] = "default-src 'self'; frame-ancestors 'none'; "
                                       "base-uri 'none'; form-action 'none'";

} // namespace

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
                       const std::string &body, const char *authenticate) {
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
