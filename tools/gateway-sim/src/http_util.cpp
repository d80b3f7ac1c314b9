/*
 * Gives the handlers a common way to read JSON input, refuse a request and write an answer. Input
 * helpers throw through fail at the first problem, and the api wrapper catches that and sends the
 * error body, so handlers can be written as straight-line code. The text helpers at the end
 * prepare foreign text for the console and for HTML.
 */
#include "http_util.hpp"

namespace bw::gateway_sim {

void fail(int status, std::string detail) { throw ApiError{status, std::move(detail)}; }

void send_json(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json; charset=utf-8");
}

// ordered_json writes members in insertion order, whereas the json overload writes them sorted by
// key.
void send_json(httplib::Response& res, int status, const ojson& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, ojson::error_handler_t::replace), "application/json; charset=utf-8");
}

void send_error(httplib::Response& res, int status, const std::string& detail) {
  send_json(res, status, json{{"detail", detail}});
}

// Codes without a case fall into two groups: 502 gets the server error text, 418 the general one.
std::string default_detail(int status) {
  switch (status) {
    case 400:
      return "请求格式不正确。";
    case 401:
      return "invalid_token";
    case 403:
      return "没有权限执行该操作。";
    case 404:
      return "请求的资源不存在。";
    case 405:
      return "不支持该请求方法。";
    case 408:
      return "请求超时，请稍后重试。";
    case 413:
      return "请求内容过大。";
    case 414:
      return "请求地址过长。";
    case 415:
      return "不支持的内容类型。";
    case 416:
      return "请求的范围无效。";
    case 429:
      return "请求过于频繁，请稍后重试。";
    case 503:
      return "服务暂时不可用，请稍后重试。";
    default:
      return status >= 500 ? "服务器内部错误，请稍后重试。" : "请求失败。";
  }
}

// Size is checked before parsing, so an oversized body costs no parse.
json read_json_object(const httplib::Request& req) {
  if (req.body.empty()) fail(400, "请求内容为空，需要 JSON 对象。");
  if (req.body.size() > kMaxJsonBodyBytes) fail(413, "请求内容过大。");
  // The false turns off parser exceptions; bad input yields a discarded value, tested next.
  json body = json::parse(req.body, nullptr, false);
  if (body.is_discarded()) fail(400, "请求内容不是有效的 JSON。");
  if (!body.is_object()) fail(422, "请求内容必须是 JSON 对象。");
  return body;
}

// An explicit null counts as missing, but an empty string is accepted, so callers that need
// content must test for it.
std::string require_text(const json& body, const char* key, const char* label) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) fail(422, std::string("缺少") + label + "（" + key + "）。");
  if (!it->is_string()) fail(422, std::string(label) + "（" + key + "）必须是文本。");
  return it->get<std::string>();
}

std::optional<std::string> optional_text(const json& body, const char* key, const char* label) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) fail(422, std::string(label) + "（" + key + "）必须是文本。");
  return it->get<std::string>();
}

// Only ApiError is handled; others, such as DbError, pass on to the HTTP server.
httplib::Server::Handler api(std::function<void(const httplib::Request&, httplib::Response&)> handler) {
  return [handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    try {
      handler(req, res);
    } catch (const ApiError& e) {
      send_error(res, e.status, e.detail);
    }
  };
}

// The limit counts bytes before the dots: with max_len 5, "abcdefg" becomes "abcde...", while
// "abcde" stays whole.
std::string printable(std::string_view text, size_t max_len) {
  std::string out;
  for (unsigned char c : text) {
    if (out.size() >= max_len) {
      out += "...";
      break;
    }
    // Replacing control characters keeps a line break in the input from starting a new console
    // line. Bytes from 0x80 up pass, so UTF-8 text stays readable.
    out.push_back(c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c));
  }
  return out;
}

// Works in one pass, so the ampersands it inserts are not escaped again: "a<b&c" becomes
// "a&lt;b&amp;c". Both quote characters are covered, which quoted attribute values need.
std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace bw::gateway_sim
