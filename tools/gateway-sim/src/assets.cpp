/*
 * Takes uploaded image, video and audio files over HTTP, writes each to the assets folder under a
 * generated id and records it in the database for the signed-in user. The raw request body is the
 * file, while kind, name and media type come from headers. Name and type are reduced to a small
 * set of characters before they are stored or sent back. The file is written before its row is
 * inserted, so a failed write ends the request without a row.
 */
#include "assets.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>

#include "accounts.hpp"
#include "clock.hpp"
#include "http_util.hpp"
#include "security.hpp"

namespace bw::gateway_sim {

namespace {

bool known_kind(const std::string& kind) { return kind == "image" || kind == "video" || kind == "audio"; }

// Cuts parameters and trailing blanks, so "image/png ; q=1" becomes "image/png"; without a
// semicolon the whole text is kept. An empty, overlong or oddly spelled type becomes the generic
// binary type and does not fail the upload.
std::string clean_media_type(const std::string& raw) {
  std::string type = raw.substr(0, raw.find(';'));
  while (!type.empty() && type.back() == ' ') type.pop_back();
  if (type.empty() || type.size() > 100) return "application/octet-stream";
  for (unsigned char c : type)
    if (!(std::isalnum(c) || c == '/' || c == '.' || c == '+' || c == '-' || c == '_'))
      return "application/octet-stream";
  return type;
}

void handle_upload(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  AuthUser user = authenticate(ctx, req);
  std::string kind = req.get_header_value("X-Asset-Kind");
  if (kind.empty()) fail(422, "缺少素材类型（X-Asset-Kind）。");
  if (!known_kind(kind)) fail(422, "不支持的素材类型：" + printable(kind, 32) + "。可用类型为 image、video、audio。");
  // The configured limit itself is still allowed; only a larger body is refused.
  if (req.body.size() > ctx.config.max_upload_bytes) fail(413, upload_too_large_detail(ctx.config.max_upload_bytes));
  if (req.body.empty()) fail(422, "文件内容为空，请重新选择文件。");

  std::string file_name = clean_upload_name(req.get_header_value("X-File-Name"));
  std::string mime = clean_media_type(req.get_header_value("Content-Type"));
  std::string id = new_id("ast_");
  // Stored under the generated id; the client's name is never part of a path.
  auto path = ctx.assets_dir / id;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(req.body.data(), static_cast<std::streamsize>(req.body.size()));
    if (!out) fail(500, "素材保存失败，请稍后重试。");
  }
  int64_t now = now_ms();
  {
    // Taken only for the insert, so writing a large file does not hold up other requests.
    auto lock = ctx.db.lock();
    ctx.db.run("INSERT INTO assets (id, user_id, kind, file_name, mime_type, size_bytes, created_at) "
               "VALUES (?, ?, ?, ?, ?, ?, ?)",
               id, user.id, kind, file_name, mime, static_cast<int64_t>(req.body.size()), now);
  }
  send_json(res, 201,
            json{{"id", id},
                 {"file_name", file_name},
                 {"kind", kind},
                 {"mime_type", mime},
                 {"size_bytes", req.body.size()},
                 {"created_at", iso8601_utc(now)}});
}

}  // namespace

std::string upload_too_large_detail(uint64_t limit_bytes) {
  const uint64_t mib = 1024 * 1024;
  // Whole units, rounded down: 20971520 bytes give "20 MB" and 524288 give "512 KB". A limit under
  // 1024 bytes is shown as "1 KB", never as 0.
  std::string limit = limit_bytes >= mib ? std::to_string(limit_bytes / mib) + " MB"
                                         : std::to_string(std::max<uint64_t>(1, limit_bytes / 1024)) + " KB";
  return "文件过大，单个素材不能超过 " + limit + "。";
}

std::string clean_upload_name(const std::string& raw) {
  // Both slash kinds count as separators, so Windows paths lose their folders too. A name that
  // ends in a separator leaves nothing.
  std::string base = raw.substr(raw.find_last_of("/\\") == std::string::npos ? 0 : raw.find_last_of("/\\") + 1);
  auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!base.empty() && blank(base.front())) base.erase(base.begin());
  while (!base.empty() && blank(base.back())) base.pop_back();
  // Each run of other bytes becomes a single "_": "my photo (1).png" turns into "my_photo_1_.png".
  // The bytes of a UTF-8 character fall into one run, so "结果.png" becomes "_.png".
  std::string out;
  bool in_run = false;
  for (unsigned char c : base) {
    if (std::isalnum(c) || c == '.' || c == '_' || c == '-') {
      out.push_back(static_cast<char>(c));
      in_run = false;
    } else if (!in_run) {
      out.push_back('_');
      in_run = true;
    }
  }
  if (out.size() > 120) out.resize(120);
  // Reached with an empty result when the header is missing, blank or only a folder path.
  return out.empty() ? "upload.bin" : out;
}

void register_asset_routes(httplib::Server& server, Context& ctx) {
  server.Post("/api/v1/assets", api([&ctx](auto& req, auto& res) { handle_upload(ctx, req, res); }));
}

}  // namespace bw::gateway_sim
