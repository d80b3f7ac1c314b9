/*
 * Answers the update endpoints of the simulator, either from a folder named in the configuration
 * or, when none is set, with a built-in manifest. Both routes read from disk on each request, so a
 * changed file is served without a restart. Errors go through fail, and the handlers rely on it
 * not returning, because the lines after it assume success.
 */
#include "updates.hpp"

#include <cctype>
#include <fstream>
#include <sstream>

#include "clock.hpp"
#include "http_util.hpp"

namespace bw::gateway_sim {

namespace {

const char* kCurrentVersion = "1.3.2";

bool read_file(const std::filesystem::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  out = buffer.str();
  return true;
}

// A package name is one plain file name inside the updates folder: no separators, no leading dot.
bool plain_file_name(const std::string& name) {
  // The empty test comes first because front() needs a character. Refusing a leading dot also
  // rules out "." and "..".
  if (name.empty() || name.size() > 200 || name.front() == '.') return false;
  for (unsigned char c : name)
    if (!(std::isalnum(c) || c == '.' || c == '_' || c == '-' || c == '+')) return false;
  return true;
}

std::string media_type_for(const std::string& name) {
  auto ends = [&](const char* suffix) {
    std::string s = suffix;
    // The length test keeps the subtraction from wrapping when the name is shorter than the
    // suffix.
    return name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0;
  };
  if (ends(".json")) return "application/json";
  if (ends(".sig")) return "text/plain; charset=utf-8";
  if (ends(".gz")) return "application/gzip";
  if (ends(".zip")) return "application/zip";
  return "application/octet-stream";
}

void handle_latest(Context& ctx, const httplib::Request&, httplib::Response& res) {
  if (ctx.config.updates_dir.empty()) {
    // This address matches the file route, which answers 404 while no folder is set.
    std::string none = ctx.base_url + "/updates/unavailable";
    json entry = {{"url", none}, {"signature", ""}};
    send_json(res, 200,
              json{{"version", kCurrentVersion},
                   {"notes", "当前已是最新版本。"},
                   {"pub_date", iso8601_utc(now_ms())},
                   {"platforms", {{"darwin-x86_64", entry}, {"darwin-x86_64-app", entry}, {"linux-x86_64", entry}}}});
    return;
  }
  std::string text;
  if (!read_file(std::filesystem::path(ctx.config.updates_dir) / "latest.json", text)) fail(404, "更新清单不存在。");
  const std::string placeholder = "{{base_url}}";
  // The search resumes behind the inserted address, so the loop ends even if that address
  // contained the placeholder.
  for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at)) {
    text.replace(at, placeholder.size(), ctx.base_url);
    at += ctx.base_url.size();
  }
  res.status = 200;
  res.set_header("Cache-Control", "no-store");
  res.set_content(text, "application/json");
}

void handle_file(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  std::string name = req.matches[1];
  if (ctx.config.updates_dir.empty() || !plain_file_name(name)) fail(404, "更新文件不存在。");
  std::filesystem::path dir = std::filesystem::weakly_canonical(ctx.config.updates_dir);
  std::filesystem::path path = dir / name;
  std::error_code ec;
  // With the error code overload a missing file yields false instead of an exception.
  if (!std::filesystem::is_regular_file(path, ec)) fail(404, "更新文件不存在。");
  std::string bytes;
  if (!read_file(path, bytes)) fail(404, "更新文件不存在。");
  res.status = 200;
  res.set_content(bytes, media_type_for(name));
}

}  // namespace

void register_update_routes(httplib::Server& server, Context& ctx) {
  // Registered first because the pattern below also matches latest.json. The lambdas hold ctx by
  // reference, so it must outlive the server.
  server.Get("/updates/latest.json", api([&ctx](auto& req, auto& res) { handle_latest(ctx, req, res); }));
  server.Get(R"(/updates/([^/]+))", api([&ctx](auto& req, auto& res) { handle_file(ctx, req, res); }));
}

}  // namespace bw::gateway_sim
