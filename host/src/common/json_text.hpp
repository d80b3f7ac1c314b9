#pragma once
// JSON reading and writing shared by the bridge and the state files.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace bw {

// Parses JSON text; the failure reads like "expected value at line 1, column 3: ...".
// With `reject_duplicate_keys`, an object that names a member twice is an error.
Result<nlohmann::json> parse_json_text(std::string_view text, bool reject_duplicate_keys = false);
Result<nlohmann::ordered_json> parse_ordered_json_text(std::string_view text, bool reject_duplicate_keys = false);

// Writes JSON text; invalid UTF-8 inside strings becomes U+FFFD instead of failing.
std::string to_json_text(const nlohmann::json& value, int indent = -1);
std::string to_json_text(const nlohmann::ordered_json& value, int indent = -1);

}  // namespace bw
