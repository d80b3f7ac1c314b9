/*
 * Reads and writes the preferences file so that members it does not recognise survive a load and a
 * save. Parsing sorts the members into two typed fields and a remainder; serializing writes the
 * typed fields first, then the remainder. A change is therefore made by loading, editing the
 * result and saving it whole, since saving a fresh object would drop the other members.
 */
#include "state/preferences.hpp"

#include <sys/stat.h>

#include <system_error>

#include "bridge/args.hpp"
#include "common/atomic_write.hpp"
#include "common/json_text.hpp"
#include "state/app_paths.hpp"

namespace bw::state {

namespace {

constexpr const char kDownloadDir[] = "default_download_dir";
constexpr const char kFinishNotifications[] = "finish_notifications";

}  // namespace

std::string serialize_preferences(const ClientPreferences& preferences) {
  nlohmann::ordered_json out;
  // An unset folder is written as null, whereas an unset switch is left out.
  if (preferences.default_download_dir)
    out[kDownloadDir] = *preferences.default_download_dir;
  else
    out[kDownloadDir] = nullptr;
  if (preferences.finish_notifications) out[kFinishNotifications] = *preferences.finish_notifications;
  for (const auto& [name, value] : preferences.other_members.items()) {
    // A stored `"finish_notifications": "yes"` sits in the remainder. Once the switch is set to
    // false, that value is already in `out`, and the old text is dropped here.
    if (!out.contains(name)) out[name] = value;
  }
  return to_json_text(out, 2);
}

Result<ClientPreferences> parse_preferences(const std::string& text) {
  auto value = parse_ordered_json_text(text);
  if (!value) return value.failure();
  if (!value->is_object()) return fail(bridge::invalid_type(nlohmann::json(*value), "struct ClientPreferences"));
  ClientPreferences out;
  for (const auto& [name, member] : value->items()) {
    if (name == kDownloadDir) {
      if (member.is_null()) continue;
      if (!member.is_string()) return fail(bridge::invalid_type(nlohmann::json(member), "a string"));
      out.default_download_dir = member.get<std::string>();
    } else if (name == kFinishNotifications && member.is_boolean()) {
      out.finish_notifications = member.get<bool>();
    } else {
      // Includes a switch of the wrong type: it reads as unset (on) rather than making the
      // download folder unreadable too, and stays in the file until the switch is used.
      out.other_members[name] = member;
    }
  }
  return out;
}

Result<ClientPreferences> load_preferences(const std::string& app_id) {
  auto path = preferences_file_path(app_id);
  if (!path) return path.failure();
  std::error_code error;
  // A file that does not exist yet gives default preferences, not a failure.
  if (!std::filesystem::exists(*path, error)) return ClientPreferences{};
  auto text = read_whole_file(*path);
  if (!text) return text.failure();
  return parse_preferences(*text);
}

Result<void> save_preferences(const std::string& app_id, const ClientPreferences& preferences) {
  std::string text = serialize_preferences(preferences);
  auto path = preferences_file_path(app_id);
  if (!path) return path.failure();
  // Asks for mode 0644: the owner may write, everyone else may only read.
  return write_file_atomically(*path, text, S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH);
}

}  // namespace bw::state
