#pragma once
// Byte runs the page sends beside a bridge call. Script messages cannot carry typed arrays,
// so a large run travels as a series of requests on the application's own scheme, each body
// one chunk: the page first asks for a reference (`open`), names it in the call's arguments
// and posts the chunks in order, at most two under way. The command that takes the run binds
// it to its destination (`deliver_to`); chunks are appended on the worker pool, one at a time
// and in order, to a file without a name beside the destination (files/replacement_file.hpp),
// which replaces the destination only once every byte has arrived and is on disk. A run that
// fails, is cancelled or is abandoned leaves no file behind.
//
// Everything here is called on the main thread; only the file writes run on the workers.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "bridge/args.hpp"
#include "bridge/executor.hpp"
#include "common/result.hpp"

namespace bw::files {

// The page's chunk size; a chunk may be shorter, never longer.
inline constexpr std::size_t kByteRunChunkBytes = 4u << 20;
// What a chunk request declares as its content type. A request without it is refused before
// its body is read (WebKit fails hard on some body kinds, a Blob among them).
inline constexpr const char kByteRunContentType[] = "application/x-brushwell-chunk";
// How long a run whose bytes are expected may wait for its next chunk.
inline constexpr std::chrono::seconds kByteRunIdleLimit{30};

inline constexpr const char kByteRunNotMainView[] = "bytes are accepted only from the application's main page";
inline constexpr const char kByteRunUnknown[] = "the byte transfer is unknown or already finished";
inline constexpr const char kByteRunOutOfOrder[] = "the bytes of the transfer arrived out of order";
inline constexpr const char kByteRunTooLong[] = "the transfer sent more bytes than it announced";
inline constexpr const char kByteRunAbandoned[] = "the byte transfer was abandoned before all bytes arrived";
inline constexpr const char kByteRunBadRequest[] = "a byte chunk must be posted with its transfer's content type";

class ReplacementFile;

struct ChunkRequest {
  std::string reference;
  std::uint64_t offset = 0;
  bool from_main_view = false;
};

// How a chunk request is answered: an HTTP status and a short text.
using ChunkAnswer = std::function<void(int status, const std::string& text)>;
// Reads the chunk's body (at most `limit` bytes and one more, so an overlong body shows);
// `done` runs on the main thread with the bytes or the read's failure.
using ChunkBody = std::function<void(std::size_t limit, std::function<void(Result<std::string>)> done)>;

class ByteRuns {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ByteRuns(bridge::Executor& executor);
  ~ByteRuns();
  ByteRuns(const ByteRuns&) = delete;
  ByteRuns& operator=(const ByteRuns&) = delete;

  // Issues a single-use reference for a run of `size` bytes.
  std::string open(std::uint64_t size, Clock::time_point now = Clock::now());

  // Claims a live, unclaimed reference for one call; answers the run's size. A second claim
  // of the same reference fails: a reference serves one call.
  Result<std::uint64_t> claim(const std::string& reference);

  // Starts writing the claimed run to a file beside `target`. `done` is called
  // once, on the main thread: success after the file has replaced `target`, or the failure
  // (the system error text of a write, or one of the texts above).
  Result<void> deliver_to(const std::string& reference, const std::string& target,
                          std::function<void(Result<void>)> done, Clock::time_point now = Clock::now());

  // As deliver_to, but the run becomes a new file in `folder` that replaces nothing: named
  // `name`, or "name (2).ext" and so on when that is taken (ReplacementFile::create_new).
  // `done` gets the file's path on success.
  Result<void> deliver_new(const std::string& reference, const std::string& folder, const std::string& name,
                           std::function<void(Result<std::string>)> done, Clock::time_point now = Clock::now());

  // Ends a run without writing it (the user cancelled the dialog): chunks waiting for it are
  // refused; `done` is not called.
  void cancel(const std::string& reference, const std::string& text);

  // One chunk request. Refusals (not the main view, unknown or spent reference, wrong
  // offset, overlong body) are answered without reading the body and write nothing. A chunk
  // is answered once it is handed to the writer (the last one once the file is in place),
  // so the page may send the next while it is written.
  void receive(const ChunkRequest& request, ChunkBody body, ChunkAnswer answer, Clock::time_point now = Clock::now());

  // Fails runs whose page stopped sending (or never claimed them) for kByteRunIdleLimit.
  void expire_idle(Clock::time_point now = Clock::now());
  // Fails every run: the page that was sending them has gone.
  void abandon_all();

  bool empty() const { return runs_.empty(); }

  struct Run;

 private:
  void fail_run(const std::string& reference, const std::string& text);
  Result<void> bind(const std::string& reference, Result<ReplacementFile> file, std::string folder,
                    std::function<void(Result<std::string>)> done, Clock::time_point now);
  // Forgets the run and refuses a chunk waiting in it; answers the run, null when unknown.
  std::shared_ptr<Run> end_run(const std::string& reference, const std::string& text);
  // Starts reading the next chunk once it has come and nothing holds it up.
  void read_next(const std::string& reference, const std::shared_ptr<Run>& run);
  void start_chunk(const std::string& reference, ChunkBody body, ChunkAnswer answer);
  // A chunk read and waiting to be written.
  struct Taken;
  void write_chunk(const std::string& reference, const std::shared_ptr<Run>& run, Taken taken);

  bridge::Executor& executor_;
  std::map<std::string, std::shared_ptr<Run>> runs_;
};

// A byte argument sent in chunks is named by {"byteRun": reference}: the reference, or none
// when `key` holds something else (a byte list, which the command reads itself).
std::optional<std::string> byte_run_reference(const bridge::Args& args, const std::string& key);

}  // namespace bw::files
