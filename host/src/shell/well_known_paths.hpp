#pragma once
// Folders the platform names for the user.
#include <optional>
#include <string>

namespace bw::shell {

class WellKnownPaths {
 public:
  virtual ~WellKnownPaths() = default;
  // The user's downloads folder, when the platform names one, as the file system's bytes
  // (not necessarily UTF-8).
  virtual std::optional<std::string> downloads_dir() const = 0;
};

}  // namespace bw::shell
