#pragma once
// The updater's two transfers with a fresh libcurl handle each: the update document (whole,
// with a time-out) and the package (streamed to a file, with progress).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace bw::updater {

// Prepares the HTTP client library; called on the main thread before any transfer.
void prepare_http_client();

// Fetches `url`; any status other than 2xx is a failure.
Result<std::string> fetch_text(const std::string& url, long timeout_ms);

struct DownloadEvent {
  enum class Kind { Started, Chunk, Finished };
  Kind kind = Kind::Started;
  std::optional<std::uint64_t> content_length;  // Started: when the server announced it
  std::uint64_t chunk_length = 0;               // Chunk: bytes just received
};
using DownloadListener = std::function<void(const DownloadEvent&)>;

// Streams `url` into `target` (created or truncated): Started when the answer's head has
// arrived, one Chunk per block written, Finished after the last byte is on disk. A transfer
// that stalls for a minute fails; so does an answer shorter than its announced length.
Result<void> download_to_file(const std::string& url, const std::filesystem::path& target,
                              const DownloadListener& listener);

}  // namespace bw::updater
