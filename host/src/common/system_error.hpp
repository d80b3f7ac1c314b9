#pragma once
#include <cerrno>
#include <string>
#include <system_error>

namespace bw {

// The operating system's own description of a failed file, directory or process operation.
inline std::string system_error_text(int error_number) {
  return std::system_category().message(error_number) + " (os error " + std::to_string(error_number) + ")";
}

inline std::string system_error_text(const std::error_code& code) {
  if (code.category() == std::system_category() || code.category() == std::generic_category())
    return system_error_text(code.value());
  return code.message();
}

inline std::string last_system_error_text() { return system_error_text(errno); }

}  // namespace bw
