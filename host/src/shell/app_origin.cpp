/*
 * String tests that tell the application's own addresses from web links, plus the status texts for
 * the scheme handler. They compare bytes case-sensitively and never parse the URI.
 */
#include "shell/app_origin.hpp"

namespace bw::shell {

namespace {

bool starts_with(std::string_view text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

bool is_app_page(std::string_view uri) {
  return starts_with(uri, kAppOrigin) && uri.size() > std::string_view(kAppOrigin).size() &&
         uri[std::string_view(kAppOrigin).size()] == '/';
}

bool is_app_address(std::string_view uri) { return uri == kAppOrigin || is_app_page(uri); }

std::string app_url(std::string_view path) { return std::string(kAppOrigin).append(path); }

bool main_view_may_show(std::string_view uri) { return is_app_page(uri) || uri == "about:blank"; }

bool is_web_address(std::string_view uri) { return starts_with(uri, "https://") || starts_with(uri, "http://"); }

const char* http_reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 413:
      return "Content Too Large";
    case 415:
      return "Unsupported Media Type";
    default:
      return "Internal Server Error";
  }
}

}  // namespace bw::shell
