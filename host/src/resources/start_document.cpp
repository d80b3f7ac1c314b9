/*
 * Wraps the JSON in an escaped script block and splices it into the HTML, leaving the document's
 * own text unchanged. The JSON is not checked, so it must already be valid.
 */
#include "resources/start_document.hpp"

namespace bw::resources {

std::string with_start_data(std::string_view html, std::string_view json_text) {
  std::string block = std::string("<script type=\"application/json\" id=\"") + kStartDataId + "\">";
  block.reserve(block.size() + json_text.size() + 32);
  for (char c : json_text) {
    // Outside strings JSON has none of these characters, so escaping them everywhere is exact.
    if (c == '<')
      block += "\\u003c";
    else if (c == '>')
      block += "\\u003e";
    else if (c == '&')
      block += "\\u0026";
    else
      block += c;
  }
  block += "</script>";
  auto head_end = html.find("</head>");
  // With no "</head>" the first piece is empty and the block precedes the whole document.
  if (head_end == std::string_view::npos) head_end = 0;
  std::string out;
  out.reserve(html.size() + block.size());
  out.append(html.substr(0, head_end)).append(block).append(html.substr(head_end));
  return out;
}

}  // namespace bw::resources
