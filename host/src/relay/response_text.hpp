#pragma once
// How a gateway answer's bytes become the texts handed to the page.
#include <string>
#include <string_view>

namespace bw::relay {

// Decodes UTF-8, replacing each invalid sequence (its longest invalid prefix) with U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// The same; valid text (the usual case) is handed back without a copy.
std::string utf8_lossy(std::string&& bytes);

// A header value as the page receives it: unchanged when every byte is a tab or visible
// ASCII (0x20-0x7E), else empty.
std::string visible_header_value(std::string_view value);

// Header values the request builder refuses: any control character other than tab.
bool acceptable_header_value(std::string_view value);

}  // namespace bw::relay
