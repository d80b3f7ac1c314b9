#include "resources/content_policy.hpp"

#include "relay/gateway_url.hpp"

namespace bw {

std::string content_security_policy(const std::string& gateway_url) {
  std::string connect = "'self'";
  if (auto origin = relay::url_origin(gateway_url)) connect += " " + *origin;
  // React's style={...} goes through the CSSOM, which style-src does not govern, and the
  // build emits no inline <style> or style attributes: no 'unsafe-inline' is needed.
  return "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; "
         "media-src 'self' blob: data:; font-src 'self' data:; connect-src " +
         connect +
         "; frame-src 'none'; child-src 'none'; worker-src 'none'; object-src 'none'; base-uri 'none'; "
         "form-action 'none'; frame-ancestors 'none'";
}

}  // namespace bw
