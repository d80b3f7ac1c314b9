#include "updater/http_fetch.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <string_view>

#include "common/shutdown.hpp"
#include "common/system_error.hpp"

namespace bw::updater {

namespace {

constexpr long kMaxRedirects = 10;
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kStallSeconds = 60;
constexpr std::size_t kMaxDocumentBytes = 1 << 20;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

Result<Easy> new_easy(const std::string& url, char* error_text) {
  prepare_http_client();
  Easy easy(curl_easy_init());
  if (!easy) return fail("the HTTP client could not be created");
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  // A transfer still running when the application quits gives up (checked at least once a second).
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, +[](void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
    return shutting_down() ? 1 : 0;
  });
  return easy;
}

std::string transfer_error(CURLcode code, const char* error_text) {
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

size_t on_text(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<TextSink*>(user);
  if (sink->body.size() + size * count > kMaxDocumentBytes) {
    sink->too_large = true;
    return 0;
  }
  sink->body.append(data, size * count);
  return size * count;
}

struct FileSink {
  CURL* easy = nullptr;
  int fd = -1;
  int write_error = 0;
  bool started = false;
  const DownloadListener* listener = nullptr;

  void start() {
    if (started) return;
    started = true;
    DownloadEvent event;
    event.kind = DownloadEvent::Kind::Started;
    curl_off_t length = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
      event.content_length = static_cast<std::uint64_t>(length);
    (*listener)(event);
  }
};

// The end of a 2xx answer's head: the body (if any) follows.
size_t on_download_header(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<FileSink*>(user);
  std::string_view line(data, size * count);
  if (line == "\r\n" || line == "\n") {
    long status = response_status(sink->easy);
    if (status >= 200 && status < 300) sink->start();
  }
  return size * count;
}

size_t on_download_data(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<FileSink*>(user);
  sink->start();
  std::size_t total = size * count;
  std::size_t written = 0;
  while (written < total) {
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

void prepare_http_client() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Result<std::string> fetch_text(const std::string& url, long timeout_ms) {
  char error_text[CURL_ERROR_SIZE] = {};
  auto easy = new_easy(url, error_text);
  if (!easy) return easy.failure();
  TextSink sink;
  CURL* e = easy->get();
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_text);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
  CURLcode code = curl_easy_perform(e);
  if (sink.too_large) return fail("the updater response from " + url + " is larger than 1 MiB");
  if (code != CURLE_OK)
    return fail("could not fetch the updater response from " + url + ": " + transfer_error(code, error_text));
  long status = response_status(e);
  if (status < 200 || status >= 300)
    return fail("the update endpoint " + url + " answered with HTTP status " + std::to_string(status));
  return std::move(sink.body);
}

Result<void> download_to_file(const std::string& url, const std::filesystem::path& target,
                              const DownloadListener& listener) {
  char error_text[CURL_ERROR_SIZE] = {};
  auto easy = new_easy(url, error_text);
  if (!easy) return easy.failure();
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail("the update cannot be saved: " + last_system_error_text());
  FileSink sink{easy->get(), fd, 0, false, &listener};
  CURL* e = easy->get();
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_download_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &sink);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_download_data);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
  CURLcode code = curl_easy_perform(e);
  int sync_error = ::fsync(fd) == 0 ? 0 : errno;
  int close_error = ::close(fd) == 0 ? 0 : errno;
  if (sink.write_error) return fail("the update cannot be saved: " + system_error_text(sink.write_error));
  if (code == CURLE_HTTP_RETURNED_ERROR)
    return fail("the update download from " + url + " failed with HTTP status " +
                std::to_string(response_status(e)));
  if (code != CURLE_OK)
    return fail("the update download from " + url + " failed: " + transfer_error(code, error_text));
  if (sync_error || close_error)
    return fail("the update cannot be saved: " + system_error_text(sync_error ? sync_error : close_error));
  sink.start();
  DownloadEvent finished;
  finished.kind = DownloadEvent::Kind::Finished;
  listener(finished);
  return {};
}

}  // namespace bw::updater
