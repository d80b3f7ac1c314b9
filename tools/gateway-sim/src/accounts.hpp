#pragma once
#include <string>

#include "context.hpp"
#include "http_util.hpp"

namespace bw::gateway_sim {

struct AuthUser {
  std::string id;
  std::string username;
  std::string email;
  std::string status;
  int64_t credit_balance = 0;
};

// The user behind the request's bearer token; ends the request with 401 "invalid_token" or 403
// "user_suspended" otherwise.
AuthUser authenticate(Context& ctx, const httplib::Request& req);

// Statuses that may not sign in or use the API.
bool is_blocked_status(const std::string& status);

// Checks a purpose/email pair and a code; on success the code is used up. Answers an error
// detail, or nothing when the code was right. Call under the Db lock.
std::optional<std::string> consume_otp(Context& ctx, const std::string& email, const std::string& purpose,
                                       const std::string& code, int64_t now);

void register_account_routes(httplib::Server& server, Context& ctx);

}  // namespace bw::gateway_sim
