// client/status_json.h: the JSON form of what the gateway said, whose keys linklampctl's
// --json output and linklamp-web's API share.
#pragma once

#include <nlohmann/json.hpp>

#include "client/codepage.h"
#include "client/gateway_view.h"

// One connection: name (decoded from page), name_hex (its exact bytes) and up.
nlohmann::ordered_json connectionJson(const ViewConnection *c, CtlCodepage page);

// The status: time (when not null), gateway, state and connections (an empty array when the
// reply carried no list), names decoded from page.
nlohmann::ordered_json statusJson(const GatewayView *view, const char *gateway, const char *time,
                                  CtlCodepage page);

struct DetailsView;

// Adds to each entry of connections (the JSON of list's connections, in its order) what details
// knows of it: since (ISO 8601 UTC), cause, and address, rx_bytes and tx_bytes when it has
// them; a connection details does not know gets none of them.
void addDetailsJson(nlohmann::ordered_json &connections, const GatewayView *list,
                    const DetailsView *details);
