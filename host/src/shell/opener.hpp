#pragma once
// The desktop's opener: shows a folder in the file manager.
#include <string>

#include "common/result.hpp"

namespace bw::shell {

class Opener {
 public:
  virtual ~Opener() = default;
  // Starts the opener for `folder` and returns at once; the opener is not waited for.
  // Fails with the system error text when it cannot be started.
  virtual Result<void> open_folder(const std::string& folder) = 0;
};

}  // namespace bw::shell
