#pragma once
// Reading a local file for the page, and writing a download where the user chose.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "files/handed_paths.hpp"

namespace bw::files {

struct LocalFilePayload {
  std::string file_name;
  std::optional<std::string> original_file_name;
  std::string mime_type;
  std::string bytes;
};

inline constexpr const char kInvalidFileName[] = "invalid_file_name";

// The largest file read_local_file answers. Its answer lists every byte as a JSON number,
// which costs about twenty bytes of memory per byte of the file on the way to the page.
inline constexpr std::uint64_t kMaxLocalFileBytes = 64ull << 20;
inline constexpr const char kLocalFileTooLarge[] = "the file is larger than 64 MiB, the most that can be read";

// Fails with "invalid_file_name" when `path` has no usable last component, with
// kPathNotHanded when the user did not hand it over, with the system error text when the
// file cannot be read, with the text of files/regular_file.hpp when it
// is not a regular file, and with kLocalFileTooLarge above kMaxLocalFileBytes. The override
// is used unchanged.
Result<LocalFilePayload> read_local_file(const std::string& path, const std::optional<std::string>& name_override,
                                         const HandedPaths& handed);

// The bridge form, members in the order file_name, original_file_name, mime_type, bytes.
nlohmann::ordered_json local_file_payload_json(const LocalFilePayload& payload);

// Replaces `path` (its bytes as the file system has them) with `bytes` once they are all
// written and on disk (files/replacement_file.hpp); a failure is the system error text and
// leaves the old file as it was.
Result<void> write_download_file(const std::string& path, std::string_view bytes);

}  // namespace bw::files
