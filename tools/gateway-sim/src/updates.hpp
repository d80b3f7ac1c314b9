#pragma once
#include <httplib.h>

#include "context.hpp"

namespace bw::gateway_sim {

// GET /updates/latest.json and GET /updates/{file}. With --updates DIR both come from DIR
// ("{{base_url}}" in latest.json becomes the simulator's own address); without it the document
// offers nothing newer than the client's 1.3.2.
void register_update_routes(httplib::Server& server, Context& ctx);

}  // namespace bw::gateway_sim
