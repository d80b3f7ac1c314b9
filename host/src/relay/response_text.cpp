/*
 * Turns raw answer bytes into valid UTF-8 and filters header values. Decoding first measures the
 * valid prefix; only text with a fault in it goes through the slower pass that rebuilds it. Both
 * passes take their byte ranges from lead_of, so they agree on what is well formed.
 */
#include "relay/response_text.hpp"

namespace bw::relay {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of a well-formed sequence that starts with `lead`, and the range its second
// byte must fall in (later bytes are always 0x80-0xBF); 0 for a byte that starts none.
struct Lead {
  int length;
  unsigned char low;
  unsigned char high;
};

// The narrowed second-byte ranges shut out overlong forms (E0, F0), surrogates (ED) and values
// above U+10FFFF (F4). C0 and C1 could only start overlong forms, so they fall through to length
// 0, as do stray continuation bytes.
Lead lead_of(unsigned char byte) {
  if (byte >= 0xC2 && byte <= 0xDF) return {2, 0x80, 0xBF};
  if (byte == 0xE0) return {3, 0xA0, 0xBF};
  if ((byte >= 0xE1 && byte <= 0xEC) || byte == 0xEE || byte == 0xEF) return {3, 0x80, 0xBF};
  if (byte == 0xED) return {3, 0x80, 0x9F};
  if (byte == 0xF0) return {4, 0x90, 0xBF};
  if (byte >= 0xF1 && byte <= 0xF3) return {4, 0x80, 0xBF};
  if (byte == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// The length of the valid UTF-8 text at the start of `bytes`.
std::size_t valid_prefix(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80) {
      ++i;
      continue;
    }
    Lead lead = lead_of(byte);
    // A sequence cut off by the end of the input counts as invalid from its lead byte on.
    if (lead.length == 0 || i + static_cast<std::size_t>(lead.length) > bytes.size()) return i;
    for (int k = 1; k < lead.length; ++k) {
      auto next = static_cast<unsigned char>(bytes[i + k]);
      unsigned char low = k == 1 ? lead.low : 0x80;
      unsigned char high = k == 1 ? lead.high : 0xBF;
      if (next < low || next > high) return i;
    }
    i += static_cast<std::size_t>(lead.length);
  }
  return i;
}

}  // namespace

std::string utf8_lossy(std::string&& bytes) {
  if (valid_prefix(bytes) == bytes.size()) return std::move(bytes);
  // The explicit string_view selects the other overload; passing an rvalue string would call this
  // one again.
  return utf8_lossy(std::string_view(bytes));
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80) {
      out.push_back(static_cast<char>(byte));
      ++i;
      continue;
    }
    Lead lead = lead_of(byte);
    if (lead.length == 0) {
      out.append(kReplacement);
      ++i;
      continue;
    }
    // Counts the bytes that fit the sequence so far. For E2 82 41 it stops at 2: one replacement
    // stands for E2 82, and 41 is read afresh as "A". For ED A0 80 it stays at 1, and A0 and 80
    // then get a replacement each, three in all.
    std::size_t good = 1;
    while (good < static_cast<std::size_t>(lead.length) && i + good < bytes.size()) {
      auto next = static_cast<unsigned char>(bytes[i + good]);
      unsigned char low = good == 1 ? lead.low : 0x80;
      unsigned char high = good == 1 ? lead.high : 0xBF;
      if (next < low || next > high) break;
      ++good;
    }
    if (good == static_cast<std::size_t>(lead.length))
      out.append(bytes.substr(i, good));
    else
      out.append(kReplacement);
    // `good` is at least 1, so the loop always advances.
    i += good;
  }
  return out;
}

std::string visible_header_value(std::string_view value) {
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return {};
  }
  return std::string(value);
}

bool acceptable_header_value(std::string_view value) {
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass here, although visible_header_value turns them away. CR and LF are
    // refused, so a value cannot start a new header line.
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

}  // namespace bw::relay
