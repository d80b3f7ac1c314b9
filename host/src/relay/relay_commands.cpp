#include "relay/relay_commands.hpp"

#include "relay/relay_calls.hpp"

namespace bw::relay {

using bridge::Args;
using bridge::Outcome;

void register_relay_commands(bridge::Dispatcher& dispatcher, EventSink notify) {
  init_http_client();

  dispatcher.add_async("upload_asset_native", [notify](const Args& args) -> Outcome {
    UploadAssetRequest request;
    for (auto [key, target] : {std::pair{"gatewayUrl", &request.gateway_url},
                               std::pair{"accessToken", &request.access_token},
                               std::pair{"filePath", &request.file_path},
                               std::pair{"fileNameOverride", &request.file_name_override},
                               std::pair{"assetKind", &request.asset_kind}}) {
      auto value = args.text(key);
      if (!value) return value.failure();
      *target = std::move(value).value();
    }
    SendProgress progress;
    if (notify) {
      progress = [&notify, path = request.file_path](std::uint64_t sent, std::uint64_t total) {
        notify("upload-progress", nlohmann::json{{"filePath", path}, {"sentBytes", sent}, {"totalBytes", total}});
      };
    }
    auto upload = upload_asset(request, progress);
    if (!upload) return upload.failure();
    return native_upload_response(*upload);
  });

  dispatcher.add_async("post_json_native", [](const Args& args) -> Outcome {
    PostJsonRequest request;
    for (auto [key, target] :
         {std::pair{"gatewayUrl", &request.gateway_url}, std::pair{"accessToken", &request.access_token},
          std::pair{"path", &request.path}, std::pair{"payloadJson", &request.payload_json}}) {
      auto value = args.text(key);
      if (!value) return value.failure();
      *target = std::move(value).value();
    }
    auto answer = post_json(request);
    if (!answer) return answer.failure();
    return native_json_response(*answer);
  });
}

}  // namespace bw::relay
