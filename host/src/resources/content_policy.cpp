#include "resources/content_policy.hpp"

#include <string_view>

#include "relay/gateway_url.hpp"

namespace bw::resources {

namespace {

// The origin as a source expression, its port left out when it is the scheme's own (a source
// with no port matches exactly the scheme's default one).
std::string origin_source(std::string origin) {
  auto drop = [&](std::string_view scheme, std::string_view port) {
    if (origin.starts_with(scheme) && origin.ends_with(port)) origin.resize(origin.size() - port.size());
  };
  drop("http://", ":80");
  drop("https://", ":443");
  return origin;
}

}  // namespace

std::string content_security_policy(const std::string& gateway_url) {
  std::string connect = "'self'";
  if (auto origin = relay::url_origin(gateway_url)) connect += " " + origin_source(*origin);
  // React's style={...} goes through the CSSOM, which style-src does not govern, and the
  // build emits no inline <style> or style attributes: no 'unsafe-inline' is needed. The one
  // worker (card pictures) is a file of the build, so workers come from 'self' only.
  return "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; "
         "media-src 'self' blob: data:; font-src 'self' data:; connect-src " +
         connect +
         "; frame-src 'none'; child-src 'none'; worker-src 'self'; object-src 'none'; base-uri 'none'; "
         "form-action 'none'; frame-ancestors 'none'";
}

}  // namespace bw::resources
