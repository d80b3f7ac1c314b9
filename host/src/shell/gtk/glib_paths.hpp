#pragma once
#include "shell/well_known_paths.hpp"

namespace bw::gtk {

// The XDG user directories as GLib reads them (user-dirs.dirs), with ~/Downloads standing
// in for a downloads folder that is not configured.
class GlibWellKnownPaths final : public shell::WellKnownPaths {
 public:
  std::optional<std::string> downloads_dir() const override;
};

}  // namespace bw::gtk
