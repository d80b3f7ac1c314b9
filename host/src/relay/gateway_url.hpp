#pragma once
#include <string>
#include <string_view>

namespace bw::relay {

// "{base}/{rest}": the base without its trailing "/"s, the path without its leading "/"s.
std::string join_gateway_url(std::string_view base, std::string_view path);

}  // namespace bw::relay
