/*
 * Builds the gateway requests that carry a bearer token and turns their answers into JSON for the
 * page. Both requests end in post(), one with a text body and one with an open file, and a failure
 * from it is passed back unchanged. A caller runs the request function first, then gives the
 * answer to the matching response function, which consumes it.
 */
#include "relay/relay_calls.hpp"

#include "files/file_names.hpp"
#include "files/media_types.hpp"
#include "files/regular_file.hpp"

namespace bw::relay {

namespace {

// The file is streamed as it is sent; only regular files have an end and a length to announce.
Result<RequestBody> open_upload_body(const std::string& path) {
  // The size comes back together with the descriptor and fixes how many bytes are sent. from_file
  // takes the descriptor over, so nothing here closes it.
  auto file = files::open_regular_file(path);
  if (!file) return file.failure();
  return RequestBody::from_file(file->fd, file->size);
}

}  // namespace

Result<HttpAnswer> post_json(const PostJsonRequest& request) {
  Headers headers{{"Authorization", "Bearer " + request.access_token}, {"Content-Type", "application/json"}};
  return post(request.url, headers, RequestBody::from_text(request.payload_json));
}

Result<UploadAnswer> upload_asset(const UploadAssetRequest& request, const SendProgress& progress) {
  auto body = open_upload_body(request.file_path);
  if (!body) return body.failure();
  // The media type follows the name in file_path, not file_name_override, and is kOctetStream when
  // the path yields no name.
  auto own_name = files::own_file_name(request.file_path);
  std::string media_type = own_name ? files::media_type_for_file_name(*own_name) : files::kOctetStream;
  Headers headers{{"Authorization", "Bearer " + request.access_token},
                  {"Content-Type", media_type},
                  {"X-File-Name", request.file_name_override},
                  {"X-Asset-Kind", request.asset_kind}};
  auto answer = post(request.url, headers, *body, progress);
  if (!answer) return answer.failure();
  // Read before the next statement moves the answer out of the Result.
  std::uint64_t sent = answer->body_bytes_sent;
  return UploadAnswer{std::move(answer).value(), sent};
}

nlohmann::ordered_json native_json_response(HttpAnswer&& answer) {
  nlohmann::ordered_json out;
  out["status"] = answer.status;
  out["body"] = std::move(answer.body);
  out["contentType"] = answer.content_type;
  return out;
}

nlohmann::ordered_json native_upload_response(UploadAnswer&& upload) {
  nlohmann::ordered_json out = native_json_response(std::move(upload.answer));
  out["sizeBytes"] = upload.size_bytes;
  return out;
}

}  // namespace bw::relay
