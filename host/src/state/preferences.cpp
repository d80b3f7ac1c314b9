#include "state/preferences.hpp"

#include <sys/stat.h>

#include <system_error>

#include "bridge/args.hpp"
#include "common/json_text.hpp"
#include "state/app_paths.hpp"
#include "state/atomic_write.hpp"

namespace bw {

std::string serialize_preferences(const ClientPreferences& preferences) {
  nlohmann::ordered_json out;
  if (preferences.default_download_dir)
    out["default_download_dir"] = *preferences.default_download_dir;
  else
    out["default_download_dir"] = nullptr;
  return to_json_text(out, 2);
}

Result<ClientPreferences> parse_preferences(const std::string& text) {
  auto value = parse_json_text(text);
  if (!value) return value.failure();
  if (!value->is_object()) return fail(bridge::invalid_type(*value, "struct ClientPreferences"));
  ClientPreferences out;
  auto it = value->find("default_download_dir");
  if (it != value->end() && !it->is_null()) {
    if (!it->is_string()) return fail(bridge::invalid_type(*it, "a string"));
    out.default_download_dir = it->get<std::string>();
  }
  return out;
}

Result<ClientPreferences> load_preferences(const std::string& app_id) {
  auto path = preferences_file_path(app_id);
  if (!path) return path.failure();
  std::error_code error;
  if (!std::filesystem::exists(*path, error)) return ClientPreferences{};
  auto text = read_whole_file(*path);
  if (!text) return text.failure();
  return parse_preferences(*text);
}

Result<void> save_preferences(const std::string& app_id, const ClientPreferences& preferences) {
  std::string text = serialize_preferences(preferences);
  auto path = preferences_file_path(app_id);
  if (!path) return path.failure();
  return write_file_atomically(*path, text, S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH);
}

}  // namespace bw
