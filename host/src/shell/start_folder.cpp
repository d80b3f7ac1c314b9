/*
 * Picks a folder for a dialog to open in, falling back step by step to the home path.
 */
#include "shell/start_folder.hpp"

#include <filesystem>
#include <system_error>

namespace bw::shell {

namespace {

bool is_folder(const std::string& path) {
  // The error_code overload keeps a path that cannot be examined from throwing; it counts as no
  // folder.
  std::error_code ignored;
  return !path.empty() && std::filesystem::is_directory(std::filesystem::path(path), ignored);
}

}  // namespace

std::optional<std::string> home_downloads_folder(const std::string& home) {
  if (home.empty()) return std::nullopt;
  std::string downloads = (std::filesystem::path(home) / "Downloads").string();
  if (!is_folder(downloads)) return std::nullopt;
  return downloads;
}

std::string dialog_start_folder(const std::optional<std::string>& wanted, const std::string& home) {
  if (wanted && is_folder(*wanted)) return *wanted;
  // `home` itself is returned unchecked, even when it is empty.
  return home_downloads_folder(home).value_or(home);
}

}  // namespace bw::shell
