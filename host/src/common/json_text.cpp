/*
 * Wraps the JSON library so that parse errors come back as failures instead of exceptions. Both
 * parsers share one template, which differs only in whether objects keep member order, and both
 * writers replace invalid UTF-8 rather than throw.
 */
#include "common/json_text.hpp"

#include <set>
#include <vector>

namespace bw {

namespace {

// nlohmann's messages start with "[json.exception.parse_error.101] "; the bracket is noise for users.
std::string reader_message(const std::exception& error) {
  std::string text = error.what();
  if (!text.empty() && text.front() == '[') {
    auto end = text.find("] ");
    if (end != std::string::npos) text.erase(0, end + 2);
  }
  return text;
}

template <class Json>
Result<Json> parse_impl(std::string_view text, bool reject_duplicate_keys) {
  // One set of names per open object, innermost last, so {"a":{"a":1}} passes while {"a":1,"a":2}
  // fails with "duplicate field `a`".
  std::vector<std::set<std::string>> seen;
  std::string duplicate;
  typename Json::parser_callback_t callback = [&](int, nlohmann::detail::parse_event_t event, Json& parsed) {
    using nlohmann::detail::parse_event_t;
    switch (event) {
      case parse_event_t::object_start:
        seen.emplace_back();
        break;
      case parse_event_t::object_end:
        if (!seen.empty()) seen.pop_back();
        break;
      case parse_event_t::key:
        // Only the first repeated name is kept for the message.
        if (!seen.empty() && !seen.back().insert(parsed.template get<std::string>()).second && duplicate.empty())
          duplicate = parsed.template get<std::string>();
        break;
      default:
        break;
    }
    // True keeps the parsed element; the callback only watches.
    return true;
  };
  try {
    Json value =
        reject_duplicate_keys ? Json::parse(text.begin(), text.end(), callback) : Json::parse(text.begin(), text.end());
    // Checked after parsing, so a syntax error anywhere in the text is reported in preference to a
    // duplicate.
    if (!duplicate.empty()) return fail("duplicate field `" + duplicate + "`");
    return value;
  } catch (const typename Json::exception& error) {
    return fail(reader_message(error));
  }
}

}  // namespace

Result<nlohmann::json> parse_json_text(std::string_view text, bool reject_duplicate_keys) {
  return parse_impl<nlohmann::json>(text, reject_duplicate_keys);
}

Result<nlohmann::ordered_json> parse_ordered_json_text(std::string_view text, bool reject_duplicate_keys) {
  return parse_impl<nlohmann::ordered_json>(text, reject_duplicate_keys);
}

std::string to_json_text(const nlohmann::json& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string to_json_text(const nlohmann::ordered_json& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace bw
