/*
 * Turns the argument text of a command into a JSON object and reads typed values out of it by key.
 * parse_args_text comes first and lets only an object through; Args then holds that object beside
 * any binary arguments, and its accessors look keys up through find. A wrong type or range comes
 * back as a Failure naming the command and key, worded by the describing helpers here. The plain
 * accessors insist on the key, while the optional ones treat an absent key and JSON null alike.
 */
#include "bridge/args.hpp"

#include <limits>

#include "common/json_text.hpp"

namespace bw::bridge {

using nlohmann::json;

// The vector moves to the heap before its address is taken, and owner keeps it alive, so data
// stays valid for as long as a copy of the Bytes holds that owner.
Bytes Bytes::from_vector(std::vector<std::uint8_t> bytes) {
  auto owned = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
  Bytes out;
  out.data = owned->data();
  out.size = owned->size();
  out.owner = owned;
  return out;
}

namespace {

constexpr std::size_t kQuotedTextLimit = 64;

std::string quoted_excerpt(const std::string& text) {
  // Keep failure texts short even when the page sends a huge string.
  if (text.size() <= kQuotedTextLimit) return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
  // Steps back while the first byte cut off is a UTF-8 continuation byte (10xxxxxx), so no
  // character is split. With a three-byte character at bytes 63 to 65, cut goes from 64 to 63 and
  // the whole character is dropped.
  std::size_t cut = kQuotedTextLimit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  // The replace handler swaps invalid UTF-8 for U+FFFD; the default one would throw while the
  // failure text is being built.
  return json(text.substr(0, cut) + "…").dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::string describe_json_value(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case json::value_t::string:
      return "string " + quoted_excerpt(value.get_ref<const std::string&>());
    case json::value_t::array:
      // Arrays and objects are named by kind only, so a large one cannot swell the failure text.
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "unsupported value";
  }
}

std::string invalid_type(const json& found, const std::string& expected) {
  return "invalid type: " + describe_json_value(found) + ", expected " + expected;
}

Result<json> parse_args_text(const std::string& command, const std::optional<std::string>& text) {
  // A call without argument text counts as one with no keys, so a required key is later reported
  // as missing rather than as a parse error.
  if (!text) return json::object();
  auto parsed = parse_json_text(*text);
  if (!parsed) return fail("invalid args for command `" + command + "`: " + parsed.error());
  if (!parsed->is_object())
    return fail("invalid args for command `" + command + "`: " + invalid_type(*parsed, "a map"));
  return std::move(parsed).value();
}

Args::Args(std::string command, json object, BinaryArgs binary)
    : command_(std::move(command)), object_(std::move(object)), binary_(std::move(binary)) {}

// The pointer leads into object_, so it must not outlive this Args. Null means the key is absent;
// a key holding JSON null gives a valid pointer.
const json* Args::find(const std::string& key) const {
  if (!object_.is_object()) return nullptr;
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

Failure Args::missing(const std::string& key) const {
  return fail("command " + command_ + " missing required key " + key);
}

Failure Args::invalid(const std::string& key, const std::string& error) const {
  return fail("invalid args `" + key + "` for command `" + command_ + "`: " + error);
}

Result<const json*> Args::member(const std::string& key) const {
  const json* value = find(key);
  if (!value) return missing(key);
  return value;
}

Result<std::string> Args::text(const std::string& key) const {
  const json* value = find(key);
  if (!value) return missing(key);
  if (!value->is_string()) return invalid(key, invalid_type(*value, "a string"));
  return value->get<std::string>();
}

Result<std::optional<std::string>> Args::optional_text(const std::string& key) const {
  const json* value = find(key);
  if (!value || value->is_null()) return std::optional<std::string>{};
  if (!value->is_string()) return invalid(key, invalid_type(*value, "a string"));
  return std::optional<std::string>{value->get<std::string>()};
}

Result<std::vector<std::string>> Args::text_list(const std::string& key) const {
  const json* value = find(key);
  if (!value) return missing(key);
  if (!value->is_array()) return invalid(key, invalid_type(*value, "a sequence"));
  std::vector<std::string> out;
  out.reserve(value->size());
  for (const auto& item : *value) {
    if (!item.is_string()) return invalid(key, invalid_type(item, "a string"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<Bytes> Args::bytes(const std::string& key) const {
  // A binary argument wins over a JSON member of the same key, and is returned without a per-byte
  // check.
  if (auto it = binary_.find(key); it != binary_.end()) return it->second;
  const json* value = find(key);
  if (!value) return missing(key);
  if (!value->is_array()) return invalid(key, invalid_type(*value, "a sequence"));
  std::vector<std::uint8_t> out;
  out.reserve(value->size());
  for (const auto& item : *value) {
    if (item.is_number_unsigned() || item.is_number_integer()) {
      // long double lets both integer kinds share one range check: -1 and 256 are refused, 0 and
      // 255 pass. A float such as 1.0 fails as a wrong type instead.
      auto number = item.is_number_unsigned() ? static_cast<long double>(item.get<std::uint64_t>())
                                              : static_cast<long double>(item.get<std::int64_t>());
      if (number < 0 || number > 255)
        return invalid(key, "invalid value: " + describe_json_value(item) + ", expected u8");
      out.push_back(static_cast<std::uint8_t>(number));
      continue;
    }
    return invalid(key, invalid_type(item, "u8"));
  }
  return Bytes::from_vector(std::move(out));
}

Result<std::optional<std::int64_t>> Args::optional_integer(const std::string& key, std::int64_t min,
                                                           std::int64_t max) const {
  const json* value = find(key);
  if (!value || value->is_null()) return std::optional<std::int64_t>{};
  std::string expected = "an integer between " + std::to_string(min) + " and " + std::to_string(max);
  // Unsigned must be tested first, since is_number_integer is also true for unsigned values.
  if (value->is_number_unsigned()) {
    auto number = value->get<std::uint64_t>();
    // The first test guards the casts after it: 18446744073709551615 would turn into -1 as a
    // signed number and could pass a range that includes -1.
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
        static_cast<std::int64_t>(number) > max || static_cast<std::int64_t>(number) < min)
      return invalid(key, "invalid value: " + describe_json_value(*value) + ", expected " + expected);
    return std::optional<std::int64_t>{static_cast<std::int64_t>(number)};
  }
  if (value->is_number_integer()) {
    auto number = value->get<std::int64_t>();
    if (number < min || number > max)
      return invalid(key, "invalid value: " + describe_json_value(*value) + ", expected " + expected);
    return std::optional<std::int64_t>{number};
  }
  return invalid(key, invalid_type(*value, expected));
}

Result<std::int64_t> Args::integer(const std::string& key, std::int64_t min, std::int64_t max) const {
  // optional_integer answers empty for both an absent key and null, so absence is caught here; an
  // empty answer further down can then only mean null, which is reported as a wrong type.
  if (!find(key)) return missing(key);
  auto value = optional_integer(key, min, max);
  if (!value) return value.failure();
  if (!*value) return invalid(key, invalid_type(nullptr, "an integer"));
  return **value;
}

Result<bool> Args::flag(const std::string& key) const {
  const json* value = find(key);
  if (!value) return missing(key);
  if (!value->is_boolean()) return invalid(key, invalid_type(*value, "a boolean"));
  return value->get<bool>();
}

Result<bool> Args::optional_flag(const std::string& key, bool fallback) const {
  const json* value = find(key);
  // Only absence and null give the fallback; a value such as 0 or "true" is still an error.
  if (!value || value->is_null()) return fallback;
  if (!value->is_boolean()) return invalid(key, invalid_type(*value, "a boolean"));
  return value->get<bool>();
}

}  // namespace bw::bridge
