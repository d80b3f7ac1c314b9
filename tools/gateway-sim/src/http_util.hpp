#pragma once
#include <httplib.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace bw::gateway_sim {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Thrown by handlers to answer {"detail": ...} with a status.
struct ApiError {
  int status;
  std::string detail;
};

[[noreturn]] void fail(int status, std::string detail);

// JSON body with compact text; invalid UTF-8 in any string is replaced, never fatal.
void send_json(httplib::Response& res, int status, const json& body);
void send_json(httplib::Response& res, int status, const ojson& body);
void send_error(httplib::Response& res, int status, const std::string& detail);

// The detail used when an error answer has no text of its own.
std::string default_detail(int status);

// Largest JSON request body accepted.
constexpr size_t kMaxJsonBodyBytes = 1024 * 1024;

// The request body as a JSON object; 400 when it is not JSON, 422 when it is no object,
// 413 when it is larger than kMaxJsonBodyBytes.
json read_json_object(const httplib::Request& req);

// Members of a request object. Missing or wrong-typed members end the request with 422.
std::string require_text(const json& body, const char* key, const char* label);
std::optional<std::string> optional_text(const json& body, const char* key, const char* label);

// Wraps a handler so that ApiError becomes an error answer.
httplib::Server::Handler api(std::function<void(const httplib::Request&, httplib::Response&)> handler);

// Printable, bounded form of outside text for the console.
std::string printable(std::string_view text, size_t max_len = 200);

// Minimal HTML escaping for the payment page.
std::string html_escape(std::string_view text);

}  // namespace bw::gateway_sim
