#pragma once
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace bw::state {

struct AuthState {
  std::string user_id;
  std::string access_token;
  std::string refresh_token;
  bool operator==(const AuthState&) const = default;
};

// The layout written by earlier installations; only ever read.
struct LegacyAuthState {
  std::optional<std::string> user_id;
  std::string access_token;
  std::string refresh_token;
};

// Compact JSON, members in the order user_id, access_token, refresh_token.
std::string serialize_auth_state(const AuthState& state);

// Record decoding from an already parsed value (bridge arguments, stored files).
// Failures read "missing field `x`" / "invalid type: ..., expected ...".
Result<AuthState> auth_state_from_json(const nlohmann::json& value);

// Parsing of stored text: all three members required, a member named twice is an error.
Result<AuthState> parse_auth_state(const std::string& text);
Result<LegacyAuthState> parse_legacy_auth_state(const std::string& text);

// Members in the declared order: user_id, access_token, refresh_token.
nlohmann::ordered_json auth_state_to_json(const AuthState& state);

}  // namespace bw::state
