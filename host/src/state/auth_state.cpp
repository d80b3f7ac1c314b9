/*
 * Converts sign-in records between structs and JSON, in a current and a legacy layout. Reading
 * parses the text, requires an object and then takes the members one by one, so the first bad
 * member decides the error. Members outside the layout are ignored. Writing covers only the
 * current layout.
 */
#include "state/auth_state.hpp"

#include "bridge/args.hpp"
#include "common/json_text.hpp"

namespace bw::state {

using nlohmann::json;

namespace {

Result<std::string> required_text(const json& object, const char* member) {
  auto it = object.find(member);
  if (it == object.end()) return fail(std::string("missing field `") + member + "`");
  if (!it->is_string()) return fail(bridge::invalid_type(*it, "a string"));
  return it->get<std::string>();
}

// An absent member and a null one both give an empty optional, while a value that is not a string
// is an error rather than being treated as absent.
Result<std::optional<std::string>> nullable_text(const json& object, const char* member) {
  auto it = object.find(member);
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return fail(bridge::invalid_type(*it, "a string"));
  return std::optional<std::string>{it->get<std::string>()};
}

}  // namespace

std::string serialize_auth_state(const AuthState& state) { return to_json_text(auth_state_to_json(state)); }

// The ordered type keeps insertion order; plain json would sort the names and put `access_token`
// first.
nlohmann::ordered_json auth_state_to_json(const AuthState& state) {
  nlohmann::ordered_json out;
  out["user_id"] = state.user_id;
  out["access_token"] = state.access_token;
  out["refresh_token"] = state.refresh_token;
  return out;
}

Result<AuthState> auth_state_from_json(const json& value) {
  if (!value.is_object()) return fail(bridge::invalid_type(value, "struct AuthState"));
  auto user_id = required_text(value, "user_id");
  if (!user_id) return user_id.failure();
  auto access = required_text(value, "access_token");
  if (!access) return access.failure();
  auto refresh = required_text(value, "refresh_token");
  if (!refresh) return refresh.failure();
  return AuthState{std::move(user_id).value(), std::move(access).value(), std::move(refresh).value()};
}

Result<AuthState> parse_auth_state(const std::string& text) {
  // Duplicates have to be caught during parsing, because the parsed object holds only one value
  // per name.
  auto value = parse_json_text(text, /*reject_duplicate_keys=*/true);
  if (!value) return value.failure();
  return auth_state_from_json(*value);
}

Result<LegacyAuthState> parse_legacy_auth_state(const std::string& text) {
  auto value = parse_json_text(text, /*reject_duplicate_keys=*/true);
  if (!value) return value.failure();
  if (!value->is_object()) return fail(bridge::invalid_type(*value, "struct LegacyAuthState"));
  auto user_id = nullable_text(*value, "user_id");
  if (!user_id) return user_id.failure();
  auto access = required_text(*value, "access_token");
  if (!access) return access.failure();
  auto refresh = required_text(*value, "refresh_token");
  if (!refresh) return refresh.failure();
  // Checked but not kept: the result has no field for it, yet a number here makes the whole record
  // fail.
  auto device_id = nullable_text(*value, "device_id");
  if (!device_id) return device_id.failure();
  return LegacyAuthState{std::move(user_id).value(), std::move(access).value(), std::move(refresh).value()};
}

}  // namespace bw::state
