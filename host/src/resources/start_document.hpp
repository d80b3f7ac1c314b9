#pragma once
// The entry document with the start data the host has ready (see relay/start_session.hpp),
// as a JSON data block the page reads before its first render. A data block is not a
// script: the content policy has nothing to allow for it.
#include <string>
#include <string_view>

namespace bw::resources {

inline constexpr const char kStartDataId[] = "brushwell-start";

// `json_text` in a <script type="application/json"> placed just before </head> (or at the
// start when the document has none). Every '<', '>' and '&' in it is written as a \u escape,
// which JSON reads as the same character, so no text in the data can end the block.
std::string with_start_data(std::string_view html, std::string_view json_text);

}  // namespace bw::resources
