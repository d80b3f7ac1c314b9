#pragma once
// One POST (or GET) to the gateway with a fresh HTTP client (libcurl): redirects followed within the
// origin of the first URL only, server certificates checked against the system trust store,
// no time-outs, answers up to kMaxAnswerBodyBytes. Any answer that arrives is a success,
// whatever its status.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace bw::relay {

inline constexpr const char kBuilderError[] = "builder error";

// The largest answer body handed on. The gateway's answers to these requests are small
// records; the body is held whole and travels to the page as one JSON text.
inline constexpr std::size_t kMaxAnswerBodyBytes = 16u << 20;
inline constexpr const char kAnswerTooLarge[] = "the answer is larger than 16 MiB, the most the relay hands on";

// Where a request body comes from: a text in memory, or an open file read while it is
// sent, so that memory use does not grow with the file.
class RequestBody {
 public:
  static RequestBody from_text(std::string text);
  // Takes ownership of `fd` and sends its first `size` bytes.
  static RequestBody from_file(int fd, std::uint64_t size);

  RequestBody(RequestBody&& other) noexcept;
  RequestBody& operator=(RequestBody&&) = delete;
  RequestBody(const RequestBody&) = delete;
  ~RequestBody();

  std::uint64_t size() const { return size_; }
  // Copies up to `room` bytes from `offset`; answers the count, or -1 with errno set.
  long long read_at(std::uint64_t offset, char* buffer, std::size_t room) const;

 private:
  RequestBody() = default;

  std::string text_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

struct HttpAnswer {
  std::uint16_t status = 0;
  std::string body;                   // UTF-8, invalid sequences replaced with U+FFFD
  std::string content_type;           // empty when missing or not visible ASCII
  std::uint64_t body_bytes_sent = 0;  // how far the request body was read and handed on
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// Fails with "builder error" when the URL cannot be formed or a header value holds a
// control character; with "{kind} for url ({url}): {reason}" when the transfer fails, among
// them "error following redirect" for a redirect to another origin (nothing is sent there)
// and "request or response body error" with kAnswerTooLarge for an answer above the cap;
// with the system error text when reading a file body fails.
// Reports bytes of the request body sent so far and its total size; called on the
// transferring thread, at most a few times per second.
using SendProgress = std::function<void(std::uint64_t sent, std::uint64_t total)>;

// `time_limit_seconds` bounds the whole transfer when above 0 (none by default: uploads of any
// size on any link).
Result<HttpAnswer> post(const std::string& url, const Headers& headers, const RequestBody& body,
                        const SendProgress& progress = {}, long time_limit_seconds = 0);

// The same for a GET (no body, no progress).
Result<HttpAnswer> get(const std::string& url, const Headers& headers, long time_limit_seconds = 0);

// Prepares the HTTP client library; called once on the main thread before any transfer.
void init_http_client();

}  // namespace bw::relay
