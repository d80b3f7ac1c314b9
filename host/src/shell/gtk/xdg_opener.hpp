#pragma once
#include <string>

#include "shell/opener.hpp"

namespace bw::gtk {

// Shows folders with the desktop's opener program (xdg-open), started without a shell.
// The child is reaped by the main loop; its output is discarded.
class XdgOpener final : public shell::Opener {
 public:
  explicit XdgOpener(std::string program = "xdg-open") : program_(std::move(program)) {}
  Result<void> open_folder(const std::string& folder) override;

 private:
  std::string program_;
};

}  // namespace bw::gtk
