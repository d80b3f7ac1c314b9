/*
 * Builds the URL for a gateway request and makes sure it stays on the configured gateway.
 * gateway_request_url compares the bases, joins the path and then compares origins, which
 * url_origin reduces to one comparable form using curl's URL parser.
 */
#include "relay/gateway_url.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace bw::relay {

namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  // curl allocates the text, so it is copied and then released with curl_free.
  if (curl_url_get(url, which, &text, flags) != CURLUE_OK || !text) return std::nullopt;
  std::string out = text;
  curl_free(text);
  return out;
}

std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

}  // namespace

std::string join_gateway_url(std::string_view base, std::string_view path) {
  // Exactly one "/" ends up at the seam: "base//" and "/v1" give "base/v1", and an empty path
  // gives "base/".
  base = without_trailing_slashes(base);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string url;
  url.reserve(base.size() + 1 + path.size());
  url.append(base).append("/").append(path);
  return url;
}

std::optional<std::string> url_origin(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = part(handle.get(), CURLUPART_SCHEME);
  auto host = part(handle.get(), CURLUPART_HOST);
  // The flag makes curl fill in the scheme's port when the URL names none, so an https URL with
  // ":443" and one without it have the same origin.
  auto port = part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port || (*scheme != "http" && *scheme != "https")) return std::nullopt;
  std::transform(host->begin(), host->end(), host->begin(), [](unsigned char c) { return std::tolower(c); });
  return *scheme + "://" + *host + ":" + *port;
}

Result<std::string> gateway_request_url(const std::string& configured, const std::string& asked,
                                        std::string_view path) {
  std::string base(without_trailing_slashes(configured));
  auto refused = [&] {
    return fail("the relay sends only to the configured gateway (" + base + "), not to `" + asked + "`");
  };
  // The bases are compared as text, so a different letter case or a written-out default port is
  // refused even where the origin is the same.
  if (without_trailing_slashes(asked) != base) return refused();
  std::string url = join_gateway_url(base, path);
  // A path cannot lead elsewhere once joined, but the tokens are worth checking the result for.
  auto origin = url_origin(url);
  // A URL with no readable origin is passed through here; post and get fail on such a URL before
  // sending anything.
  if (origin && origin != url_origin(base)) return refused();
  return url;
}

}  // namespace bw::relay
