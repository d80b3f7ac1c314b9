#pragma once
#include <httplib.h>

#include "config.hpp"

namespace bw::gateway_sim {

enum class Fault { None, ServerError, Drop };

// Draws the fault for one request from --error-rate and --drop-rate.
Fault draw_fault(const Config& config);

// A random 5xx status for an injected server error.
int injected_error_status();

// Closes the connection that carries `req` without sending anything. The socket is found by its
// local and remote ports; answers false when it cannot be found.
bool drop_connection(const httplib::Request& req);

}  // namespace bw::gateway_sim
