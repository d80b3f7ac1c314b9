/*
 * Checks update addresses and runs two kinds of blocking libcurl transfer: a small document into
 * memory and a package into a file. Both start from `new_easy`, which sets the protocol, redirect
 * and shutdown rules, and then add their own time limits and callbacks. During a package download
 * the header callback judges the announced length and the data callback writes and counts, sharing
 * one `FileSink` on the caller's stack. A callback that stops the transfer leaves its reason in
 * the sink, which is read before libcurl's own result code.
 */
#include "updater/http_fetch.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include "common/shutdown.hpp"
#include "common/system_error.hpp"

#ifndef BRUSHWELL_UPDATE_MAX_BYTES
// 536870912 is 512 * 1048576, so 512 MiB unless the build defines another limit.
#define BRUSHWELL_UPDATE_MAX_BYTES 536870912
#endif

namespace bw::updater {

const std::uint64_t kMaxPackageBytes = BRUSHWELL_UPDATE_MAX_BYTES;
const char kHttpsOnlyReason[] = " (plain http is accepted only for localhost, 127.0.0.0/8 and ::1)";

namespace {

constexpr long kMaxRedirects = 10;
constexpr long kConnectTimeoutSeconds = 30;
// 1048576 bytes; the failure text in `fetch_text` spells this out as 1 MiB, so change both
// together.
constexpr std::size_t kMaxDocumentBytes = 1 << 20;

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

// Null when the address lacks the part or it cannot be read. The text is allocated by libcurl and
// must go back through curl_free, hence the deleter.
CurlText url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK) return nullptr;
  return CurlText(text);
}

bool is_loopback_host(std::string host) {
  if (strcasecmp(host.c_str(), "localhost") == 0) return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    in6_addr address{};
    return ::inet_pton(AF_INET6, host.c_str(), &address) == 1 && IN6_IS_ADDR_LOOPBACK(&address);
  }
  in_addr address{};
  return ::inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

enum class UrlKind { Https, LoopbackHttp, Refused };

UrlKind url_kind(std::string_view text) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  // The flag lets schemes unknown to libcurl parse, leaving their refusal to the comparisons
  // below. The copy into a string supplies the terminating null that a string_view need not have.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return UrlKind::Refused;
  CurlText scheme = url_part(url.get(), CURLUPART_SCHEME);
  CurlText host = url_part(url.get(), CURLUPART_HOST);
  if (!scheme || !host) return UrlKind::Refused;
  if (strcasecmp(scheme.get(), "https") == 0) return UrlKind::Https;
  if (strcasecmp(scheme.get(), "http") == 0 && is_loopback_host(host.get())) return UrlKind::LoopbackHttp;
  return UrlKind::Refused;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// `url` has passed is_acceptable_update_url.
Result<Easy> new_easy(const std::string& url, char* error_text) {
  prepare_http_client();
  Easy easy(curl_easy_init());
  if (!easy) return fail("the HTTP client could not be created");
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  // Holds the first request to the one scheme its address was accepted for.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, url_kind(url) == UrlKind::LoopbackHttp ? "http" : "https");
  // A redirect could lead a loopback address anywhere, and an https one down to plain http.
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
  // Keeps libcurl from using signals for time-outs; signals act on the whole process, other
  // threads included.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // libcurl keeps this pointer, not a copy: the buffer must outlive the handle. Both callers
  // declare it before the handle, so it is destroyed after it.
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  // A transfer still running when the application quits gives up (checked at least once a second).
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  // A non-zero return aborts the transfer. The unary plus turns the lambda into a plain function
  // pointer, which the variadic curl_easy_setopt needs.
  curl_easy_setopt(
      e, CURLOPT_XFERINFOFUNCTION,
      +[](void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int { return shutting_down() ? 1 : 0; });
  return easy;
}

std::string transfer_error(CURLcode code, const char* error_text) {
  // The first address was checked before the transfer, so only a redirect gets here.
  if (code == CURLE_UNSUPPORTED_PROTOCOL) return std::string("it was redirected to an address that is not https");
  // libcurl does not fill the buffer for every failure; the generic text for the code stands in
  // then.
  return error_text && *error_text ? std::string(error_text) : std::string(curl_easy_strerror(code));
}

long response_status(CURL* easy) {
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

struct TextSink {
  std::string body;
  bool too_large = false;
};

// Collects the body block by block. The limit applies to the sum: exactly 1 MiB still passes, one
// byte more does not. Returning less than was offered makes libcurl end the transfer with a write
// error, so `too_large` records the real cause.
size_t on_text(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<TextSink*>(user);
  if (sink->body.size() + size * count > kMaxDocumentBytes) {
    sink->too_large = true;
    return 0;
  }
  sink->body.append(data, size * count);
  return size * count;
}

// State of one package download, shared by both callbacks. It owns neither the handle, the
// descriptor nor the listener; `download_to_file` keeps them alive until the transfer is over.
struct FileSink {
  CURL* easy = nullptr;
  int fd = -1;
  const DownloadListener* listener = nullptr;
  std::uint64_t max_bytes = 0;
  int write_error = 0;
  bool started = false;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> announced_excess;  // the announced length, when above the limit
  bool received_excess = false;

  std::optional<std::uint64_t> announced_length() const {
    // libcurl reports -1 when the server named no length.
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
      return static_cast<std::uint64_t>(length);
    return std::nullopt;
  }

  // Called from the header callback, the data callback and the end of the download; the flag lets
  // only the first call through, so Started comes once and before any Chunk or Finished.
  void start() {
    if (started) return;
    started = true;
    DownloadEvent event;
    event.kind = DownloadEvent::Kind::Started;
    event.content_length = announced_length();
    (*listener)(event);
  }
};

// The end of a 2xx answer's head: the body (if any) follows.
size_t on_download_header(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<FileSink*>(user);
  std::string_view line(data, size * count);
  // libcurl hands over one whole header line per call, and the empty one ends a head. The head of
  // a redirect ends here too, but its 3xx status keeps it from being reported as the start.
  if (line == "\r\n" || line == "\n") {
    long status = response_status(sink->easy);
    if (status >= 200 && status < 300) {
      // Refused before a byte of the body is taken.
      auto length = sink->announced_length();
      if (length && *length > sink->max_bytes) {
        sink->announced_excess = length;
        return 0;
      }
      sink->start();
    }
  }
  return size * count;
}

size_t on_download_data(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<FileSink*>(user);
  sink->start();
  std::size_t total = size * count;
  // An answer without a length (or a longer one than announced) is cut off at the limit.
  if (total > sink->max_bytes - sink->received) {
    sink->received_excess = true;
    return 0;
  }
  // Grows only after the check above, so it never passes `max_bytes` and the subtraction there
  // cannot wrap. With a limit of 100 and 90 received, a block of 10 fits and one of 11 is refused.
  sink->received += total;
  std::size_t written = 0;
  while (written < total) {
    // A write may take only part of the block, so the loop goes on from where it stopped; one
    // interrupted by a signal is simply repeated.
    ssize_t got = ::write(sink->fd, data + written, total - written);
    if (got < 0) {
      if (errno == EINTR) continue;
      sink->write_error = errno;
      return 0;
    }
    written += static_cast<std::size_t>(got);
  }
  DownloadEvent event;
  event.kind = DownloadEvent::Kind::Chunk;
  event.chunk_length = total;
  (*sink->listener)(event);
  return total;
}

}  // namespace

// libcurl's global setup must run before other use of the library; call_once makes repeated and
// concurrent calls harmless, so callers need not coordinate.
void prepare_http_client() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_acceptable_update_url(std::string_view url) {
  prepare_http_client();
  return url_kind(url) != UrlKind::Refused;
}

// Whole multiples print without a fraction: 536870912 gives "512 MiB". Others are rounded to one
// decimal: 1572864 gives "1.5 MiB".
std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = 1 << 20;
  if (bytes < kMiB) return std::to_string(bytes) + " bytes";
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / kMiB);
  return text;
}

Result<std::string> fetch_text(const std::string& url, long timeout_ms) {
  if (!is_acceptable_update_url(url))
    return fail("the update endpoint " + url + " is not an https address" + kHttpsOnlyReason);
  char error_text[CURL_ERROR_SIZE] = {};
  auto easy = new_easy(url, error_text);
  if (!easy) return easy.failure();
  TextSink sink;
  CURL* e = easy->get();
  // Bounds the entire transfer, connecting included; the next line replaces the 30 second connect
  // limit from `new_easy`.
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_text);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
  CURLcode code = curl_easy_perform(e);
  // Must come before the result code, which would report only a failed write.
  if (sink.too_large) return fail("the updater response from " + url + " is larger than 1 MiB");
  if (code != CURLE_OK)
    return fail("could not fetch the updater response from " + url + ": " + transfer_error(code, error_text));
  // No FAILONERROR is set on this handle, so an error page counts as a completed transfer and only
  // the status tells it apart.
  long status = response_status(e);
  if (status < 200 || status >= 300)
    return fail("the update endpoint " + url + " answered with HTTP status " + std::to_string(status));
  return std::move(sink.body);
}

Result<void> download_to_file(const std::string& url, const std::filesystem::path& target,
                              const DownloadListener& listener, const DownloadLimits& limits) {
  if (!is_acceptable_update_url(url))
    return fail("the update package address " + url + " is not an https address" + kHttpsOnlyReason);
  char error_text[CURL_ERROR_SIZE] = {};
  auto easy = new_easy(url, error_text);
  if (!easy) return easy.failure();
  // The mode applies only when the file is created; an existing one is emptied and keeps its
  // permissions.
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail("the update cannot be saved: " + last_system_error_text());
  FileSink sink;
  sink.easy = easy->get();
  sink.fd = fd;
  sink.listener = &listener;
  sink.max_bytes = limits.max_bytes;
  CURL* e = easy->get();
  // There is no limit on the total time, since a large package may rightly take long; only a rate
  // that stays too low ends the transfer.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, limits.stall_bytes_per_second);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, limits.stall_seconds);
  // Ends the transfer on a status of 400 or above, so that an error page is not saved as the
  // package.
  curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_download_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &sink);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_download_data);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
  CURLcode code = curl_easy_perform(e);
  // Sync and close run after a failed transfer too, so the descriptor is released on every path
  // below. Their errors are kept and judged last, because an earlier failure explains more. A
  // partly written target stays on disk.
  int sync_error = ::fsync(fd) == 0 ? 0 : errno;
  int close_error = ::close(fd) == 0 ? 0 : errno;
  if (sink.write_error) return fail("the update cannot be saved: " + system_error_text(sink.write_error));
  if (sink.announced_excess)
    return fail("the update package at " + url + " is " + size_text(*sink.announced_excess) + ", more than the " +
                size_text(limits.max_bytes) + " this build accepts");
  if (sink.received_excess)
    return fail("the update package at " + url + " is larger than the " + size_text(limits.max_bytes) +
                " this build accepts");
  // libcurl uses the same code for a connect time-out; only its message text tells a stalled
  // transfer apart.
  if (code == CURLE_OPERATION_TIMEDOUT && std::strstr(error_text, "too slow"))
    return fail("the update download from " + url + " stalled: less than " +
                (limits.stall_bytes_per_second % 1024 == 0
                     ? std::to_string(limits.stall_bytes_per_second / 1024) + " KiB"
                     : std::to_string(limits.stall_bytes_per_second) + " bytes") +
                " per second arrived for " + std::to_string(limits.stall_seconds) + " seconds");
  if (code == CURLE_HTTP_RETURNED_ERROR)
    return fail("the update download from " + url + " failed with HTTP status " + std::to_string(response_status(e)));
  if (code != CURLE_OK) return fail("the update download from " + url + " failed: " + transfer_error(code, error_text));
  if (sync_error || close_error)
    return fail("the update cannot be saved: " + system_error_text(sync_error ? sync_error : close_error));
  sink.start();
  DownloadEvent finished;
  finished.kind = DownloadEvent::Kind::Finished;
  listener(finished);
  return {};
}

}  // namespace bw::updater
