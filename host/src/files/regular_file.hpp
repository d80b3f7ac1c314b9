#pragma once
// Opening a local file the page named, for reading to its end. Only regular files qualify:
// a device such as /dev/zero never ends and a pipe can block forever, so both are refused
// before anything is read.
#include <cstdint>
#include <string>

#include "common/result.hpp"

namespace bw::files {

inline constexpr const char kNotRegularFile[] = "not a regular file (devices, pipes and sockets cannot be read)";

struct OpenedFile {
  int fd = -1;             // the caller closes it
  std::uint64_t size = 0;  // the length when it was opened
};

// Fails with the system error text when the path cannot be opened (a folder: "Is a
// directory"), and with kNotRegularFile for anything else that is not a regular file.
Result<OpenedFile> open_regular_file(const std::string& path);

}  // namespace bw::files
