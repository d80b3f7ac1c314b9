#pragma once
#include "shell/well_known_paths.hpp"

namespace bw::gtk {

// The XDG user directories as GLib reads them (user-dirs.dirs).
class GlibWellKnownPaths final : public WellKnownPaths {
 public:
  std::optional<std::string> downloads_dir() const override;
};

}  // namespace bw::gtk
