#pragma once
#include <filesystem>
#include <string_view>

#include <sys/types.h>

#include "common/result.hpp"

namespace bw {

// Replaces `path` with `bytes` so that readers see either the old or the new content:
// a temporary file in the same folder is written, flushed and renamed over the target.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

Result<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace bw
