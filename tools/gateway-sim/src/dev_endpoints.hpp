#pragma once
#include <httplib.h>

#include "context.hpp"

namespace bw::gateway_sim {

// Test helpers, served only with --dev-endpoints:
//   GET  /dev/otp?email=...&purpose=...      {"code": "123456"} of the pending one-time code
//   POST /dev/credits {account, delta, note?} adds an "admin_adjust" ledger entry
//   POST /dev/user-status {account, status}   e.g. "suspended" or "active"
void register_dev_routes(httplib::Server& server, Context& ctx);

}  // namespace bw::gateway_sim
