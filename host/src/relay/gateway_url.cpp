#include "relay/gateway_url.hpp"

namespace bw::relay {

std::string join_gateway_url(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string url;
  url.reserve(base.size() + 1 + path.size());
  url.append(base).append("/").append(path);
  return url;
}

}  // namespace bw::relay
