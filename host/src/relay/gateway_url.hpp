#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace bw::relay {

// "{base}/{rest}": the base without its trailing "/"s, the path without its leading "/"s.
std::string join_gateway_url(std::string_view base, std::string_view path);

// "scheme://host:port" of an http(s) URL, scheme and host in lower case and the port always
// written out; nothing for any other URL. Two URLs share an origin when these are equal.
std::optional<std::string> url_origin(const std::string& url);

// The relay and the renewal send the session's tokens, so they go only to the configured
// gateway: the page's `gatewayUrl` must be that base (trailing "/"s aside), and the joined
// URL must stay on its origin. Answers the URL to send to, or a failure naming the gateway.
Result<std::string> gateway_request_url(const std::string& configured, const std::string& asked, std::string_view path);

}  // namespace bw::relay
