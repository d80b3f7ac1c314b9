#pragma once
// The two gateway requests the native host performs for the page: task creation
// (post_json_native) and asset upload (upload_asset_native).
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "relay/http_post.hpp"

namespace bw::relay {

// `url` is the gateway's, checked by the caller (relay/gateway_url.hpp).
struct PostJsonRequest {
  std::string url;
  std::string access_token;
  std::string payload_json;  // sent unchanged, never parsed
};

struct UploadAssetRequest {
  std::string url;
  std::string access_token;
  std::string file_path;
  std::string file_name_override;
  std::string asset_kind;
};

struct UploadAnswer {
  HttpAnswer answer;
  std::uint64_t size_bytes = 0;
};

Result<HttpAnswer> post_json(const PostJsonRequest& request);

// The file is streamed from disk with its length announced; `size_bytes` is how much of it
// was sent (all of it unless the gateway answered before taking the whole body). Failing to
// open or examine the file is answered with the system error text before anything is sent.
Result<UploadAnswer> upload_asset(const UploadAssetRequest& request, const SendProgress& progress = {});

// The bridge forms: {status, body, contentType} and {status, body, contentType, sizeBytes}.
// The body is moved, not copied: it may be megabytes.
nlohmann::ordered_json native_json_response(HttpAnswer&& answer);
nlohmann::ordered_json native_upload_response(UploadAnswer&& upload);

}  // namespace bw::relay
