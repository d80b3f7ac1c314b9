#pragma once
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace bw::state {

struct ClientPreferences {
  std::optional<std::string> default_download_dir;
  // Absent means on: files written before the switch existed, or while it was never touched.
  std::optional<bool> finish_notifications = std::nullopt;
  // Members this version does not know (written by a newer one), written back unchanged.
  nlohmann::ordered_json other_members = nlohmann::ordered_json::object();
  bool operator==(const ClientPreferences&) const = default;

  bool finish_notifications_on() const { return finish_notifications.value_or(true); }
};

// Two-space indented JSON, no trailing line break; `default_download_dir` comes first, so a
// file without further members is the three lines earlier versions wrote.
std::string serialize_preferences(const ClientPreferences& preferences);
Result<ClientPreferences> parse_preferences(const std::string& text);

// A missing file means nothing was chosen; a damaged one fails with the reader's message.
Result<ClientPreferences> load_preferences(const std::string& app_id);
Result<void> save_preferences(const std::string& app_id, const ClientPreferences& preferences);

}  // namespace bw::state
