/*
 * Connects two page commands to the gateway requests. Each handler copies its text arguments into
 * a request, has the URL checked against the configured gateway, performs the transfer while the
 * worker waits, and returns the answer as JSON. The first failure ends the handler, so nothing is
 * sent unless every earlier check passed.
 */
#include "relay/relay_commands.hpp"

#include "relay/gateway_url.hpp"
#include "relay/relay_calls.hpp"

namespace bw::relay {

using bridge::Args;
using bridge::Outcome;

namespace {

constexpr const char kAssetsPath[] = "/api/v1/assets";

}  // namespace

void register_relay_commands(bridge::Dispatcher& dispatcher, const RelaySettings& settings, EventSink notify) {
  // Has to come before any transfer and on the main thread, which ties this function to that
  // thread as well.
  init_http_client();

  // The gateway text and `notify` are copied, so the settings object may go away after
  // registration. `handed` refers to the HandedPaths object itself, which has to outlive the
  // handler.
  dispatcher.add_async(
      "upload_asset_native",
      [notify, gateway = settings.gateway_url, &handed = settings.handed_paths](const Args& args) -> Outcome {
        UploadAssetRequest request;
        std::string gateway_url;
        // Every target is a std::string pointer, which gives the list a single element type. The
        // first argument that cannot be read as text ends the command.
        for (auto [key, target] :
             {std::pair{"gatewayUrl", &gateway_url}, std::pair{"accessToken", &request.access_token},
              std::pair{"filePath", &request.file_path}, std::pair{"fileNameOverride", &request.file_name_override},
              std::pair{"assetKind", &request.asset_kind}}) {
          auto value = args.text(key);
          if (!value) return value.failure();
          *target = std::move(value).value();
        }
        auto url = gateway_request_url(gateway, gateway_url, kAssetsPath);
        if (!url) return url.failure();
        request.url = std::move(url).value();
        // Checked before upload_asset opens the file, so a path that was not handed over is never
        // read.
        if (auto handed_over = handed.check(request.file_path); !handed_over) return handed_over.failure();
        SendProgress progress;
        if (notify) {
          // Holding `notify` by reference works because upload_asset returns only after the
          // transfer, while this handler and its captures still exist.
          progress = [&notify, path = request.file_path](std::uint64_t sent, std::uint64_t total) {
            notify("upload-progress", nlohmann::json{{"filePath", path}, {"sentBytes", sent}, {"totalBytes", total}});
          };
        }
        auto upload = upload_asset(request, progress);
        if (!upload) return upload.failure();
        return native_upload_response(std::move(upload).value());
      });

  dispatcher.add_async("post_json_native", [gateway = settings.gateway_url](const Args& args) -> Outcome {
    PostJsonRequest request;
    std::string gateway_url;
    std::string path;
    for (auto [key, target] : {std::pair{"gatewayUrl", &gateway_url}, std::pair{"accessToken", &request.access_token},
                               std::pair{"path", &path}, std::pair{"payloadJson", &request.payload_json}}) {
      auto value = args.text(key);
      if (!value) return value.failure();
      *target = std::move(value).value();
    }
    // Here the path comes from the page, unlike the fixed one for uploads, so gateway_request_url
    // judges it too.
    auto url = gateway_request_url(gateway, gateway_url, path);
    if (!url) return url.failure();
    request.url = std::move(url).value();
    auto answer = post_json(request);
    if (!answer) return answer.failure();
    return native_json_response(std::move(answer).value());
  });
}

}  // namespace bw::relay
