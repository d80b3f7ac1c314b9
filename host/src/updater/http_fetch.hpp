#pragma once
// The updater's two transfers with a fresh libcurl handle each: the update document (whole,
// with a time-out) and the package (streamed to a file, with progress).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace bw::updater {

// The largest package this build downloads (the BRUSHWELL_UPDATE_MAX_BYTES build setting).
extern const std::uint64_t kMaxPackageBytes;

// What the package download tolerates before it gives up, so that an install always ends
// (and can be tried again) instead of holding on to a server that sends too much or too
// little.
struct DownloadLimits {
  std::uint64_t max_bytes = kMaxPackageBytes;
  // A transfer slower than this for `stall_seconds` in a row counts as stalled.
  long stall_bytes_per_second = 1024;
  long stall_seconds = 30;
};

// Prepares the HTTP client library; called on the main thread before any transfer.
void prepare_http_client();

// Updates travel over https only; plain http is accepted for this computer's own addresses
// (localhost, 127.0.0.0/8, ::1), where a local update server for development and tests lives.
bool is_acceptable_update_url(std::string_view url);
// " (plain http is accepted only for localhost, 127.0.0.0/8 and ::1)": the end of the refusals.
extern const char kHttpsOnlyReason[];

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
// arrived, one Chunk per block written, Finished after the last byte is on disk. Fails when
// the announced or the received length exceeds `limits.max_bytes` (an announced excess before
// Started), when the transfer stalls as `limits` says, and when the answer is shorter than
// its announced length.
Result<void> download_to_file(const std::string& url, const std::filesystem::path& target,
                              const DownloadListener& listener, const DownloadLimits& limits = {});

// "512 MiB", "1.5 MiB", "1000 bytes": sizes in failure texts.
std::string size_text(std::uint64_t bytes);

}  // namespace bw::updater
