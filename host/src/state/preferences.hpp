#pragma once
#include <optional>
#include <string>

#include "common/result.hpp"

namespace bw {

struct ClientPreferences {
  std::optional<std::string> default_download_dir;
  bool operator==(const ClientPreferences&) const = default;
};

// Two-space indented JSON, three lines, no trailing line break.
std::string serialize_preferences(const ClientPreferences& preferences);
Result<ClientPreferences> parse_preferences(const std::string& text);

// A missing file means nothing was chosen; a damaged one fails with the reader's message.
Result<ClientPreferences> load_preferences(const std::string& app_id);
Result<void> save_preferences(const std::string& app_id, const ClientPreferences& preferences);

}  // namespace bw
