#pragma once
#include <httplib.h>

#include "context.hpp"

namespace bw::gateway_sim {

// GET/POST /api/v1/tasks, GET/DELETE /api/v1/tasks/{id}, the POST delete fallbacks,
// GET /api/v1/tasks/{id}/artifact and GET /api/v1/workflows.
void register_task_routes(httplib::Server& server, Context& ctx);

}  // namespace bw::gateway_sim
