#include "relay/http_post.hpp"

#include <algorithm>
#include <chrono>

#include <curl/curl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "common/shutdown.hpp"
#include "common/system_error.hpp"
#include "relay/gateway_url.hpp"
#include "relay/response_text.hpp"

namespace bw::relay {

namespace {

constexpr long kMaxRedirects = 10;
constexpr long kUploadBufferSize = 1 << 20;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// What one transfer has seen so far.
struct Transfer {
  CURL* easy = nullptr;
  const RequestBody* body = nullptr;
  std::uint64_t offset = 0;
  std::uint64_t furthest = 0;
  int read_error = 0;
  bool body_ended_early = false;
  std::string response;
  // Whether the head of the answer being read has arrived (its body is then on its way),
  // and after how many redirects.
  bool head_complete = false;
  long head_redirects = 0;
  const SendProgress* progress = nullptr;
  std::chrono::steady_clock::time_point last_report{};
  std::uint64_t last_reported = 0;
  // The origin redirects may lead to (the first URL's), the Location of the answer being
  // read, and the address of a redirect that was refused.
  std::string origin;
  std::string location;
  std::optional<std::string> refused_redirect;
  bool answer_too_large = false;
};

int on_transfer_info(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
  // Also called about once a second while the connection is idle, so a transfer still
  // running when the application quits gives up within a second.
  if (shutting_down()) return 1;
  auto* transfer = static_cast<Transfer*>(data);
  if (!transfer->progress) return 0;
  auto now = std::chrono::steady_clock::now();
  auto done = static_cast<std::uint64_t>(sent < 0 ? 0 : sent);
  std::uint64_t total = transfer->body->size();
  bool finished = done >= total && transfer->last_reported < total;
  if (done != transfer->last_reported && (finished || now - transfer->last_report >= std::chrono::milliseconds(150))) {
    transfer->last_report = now;
    transfer->last_reported = done;
    (*transfer->progress)(std::min(done, total), total);
  }
  return 0;
}

size_t on_read(char* buffer, size_t size, size_t count, void* data) {
  auto* transfer = static_cast<Transfer*>(data);
  std::uint64_t left = transfer->body->size() - transfer->offset;
  size_t room = static_cast<size_t>(std::min<std::uint64_t>(size * count, left));
  if (room == 0) return 0;
  long long got = transfer->body->read_at(transfer->offset, buffer, room);
  if (got < 0) {
    transfer->read_error = errno;
    return CURL_READFUNC_ABORT;
  }
  if (got == 0) {
    // The file became shorter than the length already announced.
    transfer->body_ended_early = true;
    return CURL_READFUNC_ABORT;
  }
  transfer->offset += static_cast<std::uint64_t>(got);
  transfer->furthest = std::max(transfer->furthest, transfer->offset);
  return static_cast<size_t>(got);
}

// A redirect that keeps the method (307, 308) sends the body again from its start.
int on_seek(void* data, curl_off_t offset, int origin) {
  auto* transfer = static_cast<Transfer*>(data);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > transfer->body->size())
    return CURL_SEEKFUNC_CANTSEEK;
  transfer->offset = static_cast<std::uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  // Also for an answer that announced no length, or a false one.
  if (size * count > kMaxAnswerBodyBytes - transfer->response.size()) {
    transfer->answer_too_large = true;
    return 0;
  }
  try {
    transfer->response.append(data, size * count);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return size * count;
}

bool is_location_header(std::string_view line) {
  constexpr std::string_view kName = "location:";
  if (line.size() < kName.size()) return false;
  for (std::size_t i = 0; i < kName.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(line[i])) != kName[i]) return false;
  return true;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// Where a redirect leads: `location` read against the URL that answered with it, or nothing
// when it cannot be read (the client would fail to follow it as well).
std::optional<std::string> redirect_target(CURL* easy, const std::string& location) {
  char* current = nullptr;
  curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &current);
  if (!current) return std::nullopt;
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, current, 0) != CURLUE_OK ||
      curl_url_set(handle.get(), CURLUPART_URL, location.c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK)
    return std::nullopt;
  char* text = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return std::nullopt;
  std::string out = text;
  curl_free(text);
  return out;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.substr(0, 5) == "HTTP/") {
    transfer->head_complete = false;
    transfer->location.clear();
  } else if (is_location_header(line)) {
    transfer->location = trimmed(line.substr(9));
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
    // A redirect that keeps the method sends the body again, the tokens with it: only to
    // the origin the request was meant for. Checked before the client follows it.
    if (status >= 300 && status < 400 && !transfer->location.empty()) {
      auto target = redirect_target(transfer->easy, transfer->location);
      if (!target || url_origin(*target) != transfer->origin) {
        transfer->refused_redirect = target ? *target : transfer->location;
        return 0;
      }
    }
    if (status >= 200) {
      transfer->head_complete = true;
      curl_easy_getinfo(transfer->easy, CURLINFO_REDIRECT_COUNT, &transfer->head_redirects);
    }
  }
  return size * count;
}

// The kind of a failed transfer, in the words the page's error handling knows.
std::string failure_kind(CURLcode code, const Transfer& transfer) {
  long status = 0;
  long redirects = 0;
  curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_getinfo(transfer.easy, CURLINFO_REDIRECT_COUNT, &redirects);
  bool redirecting = status >= 300 && status < 400;
  switch (code) {
    case CURLE_TOO_MANY_REDIRECTS:
      return "error following redirect";
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      if (redirecting || redirects > 0) return "error following redirect";
      break;
    case CURLE_BAD_CONTENT_ENCODING:
      return "error decoding response body";
    default:
      break;
  }
  bool reading_body = transfer.head_complete && transfer.head_redirects == redirects;
  return reading_body || transfer.body_ended_early ? "request or response body error" : "error sending request";
}

// The URL as the client will use it, or nothing when it cannot be formed.
std::optional<std::string> normalized_url(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* scheme = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return std::nullopt;
  bool web = std::strcmp(scheme, "http") == 0 || std::strcmp(scheme, "https") == 0;
  curl_free(scheme);
  if (!web) return std::nullopt;
  char* text = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return std::nullopt;
  std::string out = text;
  curl_free(text);
  return out;
}

// "Name: value"; an empty value needs curl's "Name;" form, as "Name:" removes the header.
std::string header_line(const std::string& name, const std::string& value) {
  return value.empty() ? name + ";" : name + ": " + value;
}

}  // namespace

RequestBody RequestBody::from_text(std::string text) {
  RequestBody body;
  body.size_ = text.size();
  body.text_ = std::move(text);
  return body;
}

RequestBody RequestBody::from_file(int fd, std::uint64_t size) {
  RequestBody body;
  body.fd_ = fd;
  body.size_ = size;
  return body;
}

RequestBody::RequestBody(RequestBody&& other) noexcept
    : text_(std::move(other.text_)), fd_(other.fd_), size_(other.size_) {
  other.fd_ = -1;
  other.size_ = 0;
}

RequestBody::~RequestBody() {
  if (fd_ >= 0) ::close(fd_);
}

long long RequestBody::read_at(std::uint64_t offset, char* buffer, std::size_t room) const {
  if (fd_ < 0) {
    std::size_t count = std::min<std::size_t>(room, text_.size() - static_cast<std::size_t>(offset));
    std::memcpy(buffer, text_.data() + offset, count);
    return static_cast<long long>(count);
  }
  for (;;) {
    ssize_t got = ::pread(fd_, buffer, room, static_cast<off_t>(offset));
    if (got >= 0 || errno != EINTR) return got;
  }
}

void init_http_client() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

// A POST of `body`, or a GET when there is none.
Result<HttpAnswer> perform(const std::string& url, const Headers& headers, const RequestBody* body,
                           const SendProgress& progress, long time_limit_seconds) {
  init_http_client();
  auto target = normalized_url(url);
  if (!target) return fail(kBuilderError);
  std::unique_ptr<curl_slist, ListDeleter> header_list;
  auto add_header = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(header_list.get(), line.c_str());
    if (grown) {
      (void)header_list.release();
      header_list.reset(grown);
    }
    return grown != nullptr;
  };
  for (const auto& [name, value] : headers) {
    if (!acceptable_header_value(value) || !add_header(header_line(name, value))) return fail(kBuilderError);
  }
  // Send the body at once instead of asking the server whether it wants it first.
  if (!add_header("Expect:")) return fail(kBuilderError);

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return fail(kBuilderError);
  Transfer transfer;
  transfer.easy = easy.get();
  transfer.body = body;
  auto origin = url_origin(*target);
  if (!origin) return fail(kBuilderError);
  transfer.origin = *origin;
  char error_text[CURL_ERROR_SIZE] = {};

  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, target->c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_list.get());
  if (body) {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(e, CURLOPT_READFUNCTION, on_read);
  curl_easy_setopt(e, CURLOPT_READDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, on_seek);
  curl_easy_setopt(e, CURLOPT_SEEKDATA, &transfer);
  curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize);
  // An answer that announces a length above the cap ends before its body is read.
  curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswerBodyBytes));
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
  // A proxy's answer to CONNECT is not the gateway's answer.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
  if (progress) transfer.progress = &progress;
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_transfer_info);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &transfer);

  if (time_limit_seconds > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT, time_limit_seconds);

  CURLcode code = curl_easy_perform(e);
  if (code != CURLE_OK) {
    if (transfer.read_error != 0) return fail(system_error_text(transfer.read_error));
    char* effective = nullptr;
    curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &effective);
    std::string failed_url = effective && *effective ? effective : *target;
    if (transfer.refused_redirect)
      return fail("error following redirect for url (" + failed_url + "): a redirect to another origin (" +
                  *transfer.refused_redirect + ") is not followed");
    if (transfer.answer_too_large || code == CURLE_FILESIZE_EXCEEDED)
      return fail("request or response body error for url (" + failed_url + "): " + kAnswerTooLarge);
    std::string reason = transfer.body_ended_early ? "the file became shorter while it was sent"
                         : error_text[0]           ? error_text
                                                   : curl_easy_strerror(code);
    return fail(failure_kind(code, transfer) + " for url (" + failed_url + "): " + reason);
  }

  HttpAnswer answer;
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  answer.status = static_cast<std::uint16_t>(status);
  curl_header* content_type = nullptr;
  if (curl_easy_header(e, "Content-Type", 0, CURLH_HEADER, -1, &content_type) == CURLHE_OK && content_type->value)
    answer.content_type = visible_header_value(content_type->value);
  answer.body = utf8_lossy(std::move(transfer.response));
  answer.body_bytes_sent = transfer.furthest;
  return answer;
}

}  // namespace

Result<HttpAnswer> post(const std::string& url, const Headers& headers, const RequestBody& body,
                        const SendProgress& progress, long time_limit_seconds) {
  return perform(url, headers, &body, progress, time_limit_seconds);
}

Result<HttpAnswer> get(const std::string& url, const Headers& headers, long time_limit_seconds) {
  return perform(url, headers, nullptr, {}, time_limit_seconds);
}

}  // namespace bw::relay
