#pragma once
// A work handed to another application (dragged out, or copied as a file) is a file in the
// app's cache folder. Each work has a folder of its own, so two works the gateway named
// alike never share a file, and the folder is named after a digest of the task id: the id
// comes from the gateway and never becomes a path. The file carries the name saving would
// propose (files/save_name.hpp), so the other application sees a bare name.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bw::files {

// Under the app's cache folder.
inline constexpr const char kWorkFilesFolder[] = "works";
// Proposed when the page's name leaves nothing of a file name.
inline constexpr const char kWorkFileFallbackName[] = "work.bin";

// cache_dir/works/<digest of task_id>/<bare file name>.
std::filesystem::path work_file_path(const std::filesystem::path& cache_dir, std::string_view task_id,
                                     std::string_view file_name);

// A content type's essence ("image/png" of "Image/PNG; x=y"), lowercased; nothing when it is
// not a type/subtype pair of MIME token characters.
std::optional<std::string> media_type_essence(std::string_view content_type);

// The file:// URI of an absolute local path.
std::string file_uri(const std::filesystem::path& path);

}  // namespace bw::files
