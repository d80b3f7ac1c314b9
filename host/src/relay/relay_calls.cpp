#include "relay/relay_calls.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/system_error.hpp"
#include "files/file_names.hpp"
#include "files/media_types.hpp"
#include "relay/gateway_url.hpp"

namespace bw::relay {

namespace {

// Regular files are streamed; anything else (a pipe, a device) has no length to announce
// and is read to its end first.
Result<RequestBody> open_upload_body(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(last_system_error_text());
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    int error = errno;
    ::close(fd);
    return fail(system_error_text(error));
  }
  if (S_ISDIR(info.st_mode)) {
    ::close(fd);
    return fail(system_error_text(EISDIR));
  }
  if (S_ISREG(info.st_mode)) return RequestBody::from_file(fd, static_cast<std::uint64_t>(info.st_size));
  std::string content;
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      int error = errno;
      ::close(fd);
      return fail(system_error_text(error));
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return RequestBody::from_text(std::move(content));
}

}  // namespace

Result<HttpAnswer> post_json(const PostJsonRequest& request) {
  Headers headers{{"Authorization", "Bearer " + request.access_token}, {"Content-Type", "application/json"}};
  return post(join_gateway_url(request.gateway_url, request.path), headers,
              RequestBody::from_text(request.payload_json));
}

Result<UploadAnswer> upload_asset(const UploadAssetRequest& request, const SendProgress& progress) {
  auto body = open_upload_body(request.file_path);
  if (!body) return body.failure();
  auto own_name = files::own_file_name(request.file_path);
  std::string media_type = own_name ? files::media_type_for_file_name(*own_name) : files::kOctetStream;
  Headers headers{{"Authorization", "Bearer " + request.access_token},
                  {"Content-Type", media_type},
                  {"X-File-Name", request.file_name_override},
                  {"X-Asset-Kind", request.asset_kind}};
  auto answer = post(join_gateway_url(request.gateway_url, "/api/v1/assets"), headers, *body, progress);
  if (!answer) return answer.failure();
  std::uint64_t sent = answer->body_bytes_sent;
  return UploadAnswer{std::move(answer).value(), sent};
}

nlohmann::ordered_json native_json_response(const HttpAnswer& answer) {
  nlohmann::ordered_json out;
  out["status"] = answer.status;
  out["body"] = answer.body;
  out["contentType"] = answer.content_type;
  return out;
}

nlohmann::ordered_json native_upload_response(const UploadAnswer& upload) {
  nlohmann::ordered_json out = native_json_response(upload.answer);
  out["sizeBytes"] = upload.size_bytes;
  return out;
}

}  // namespace bw::relay
