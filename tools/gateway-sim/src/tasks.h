#pragma once

#include "context.h"

#include <httplib.h>

namespace gwsim {

// GET/POST /api/v1/tasks, GET/DELETE /api/v1/tasks/{id}, the POST delete fallbacks,
// GET /api/v1/tasks/{id}/artifact and GET /api/v1/workflows.
void register_task_routes(httplib::Server &server, Context &ctx);

}  // namespace gwsim
