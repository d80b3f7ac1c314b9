/*
 * Parses semantic versions into their fields and orders two of them. Parsing cuts the text from
 * the back, build metadata first and then the pre-release, which must leave exactly three numbers;
 * a broken rule ends it with a reason. The comparison depends on what parsing has enforced,
 * notably that numeric pre-release identifiers have no leading zeros.
 */
#include "updater/version.hpp"

#include <charconv>

namespace bw::updater {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

bool all_digits(std::string_view text) {
  for (char c : text)
    if (!is_digit(c)) return false;
  return !text.empty();
}

// Yields at least one part and keeps empty ones: 1..3 gives 1, an empty part and 3, and the
// callers reject the empty part. The parts are views into the text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// A numeric field: digits only, no leading zero, fits 64 bits.
bool parse_number(std::string_view text, std::uint64_t& out) {
  if (!all_digits(text) || (text.size() > 1 && text.front() == '0')) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  // A value beyond 64 bits makes from_chars report an error, so it is rejected instead of wrapped.
  return error == std::errc() && end == text.data() + text.size();
}

bool valid_identifiers(std::string_view text, bool numeric_without_leading_zero) {
  for (std::string_view part : split(text, '.')) {
    if (part.empty()) return false;
    for (char c : part)
      if (!is_identifier_char(c)) return false;
    // The identifiers rc.01 are refused as a pre-release but allowed as build metadata; 01a passes
    // as either, since it is not all digits.
    if (numeric_without_leading_zero && all_digits(part) && part.size() > 1 && part.front() == '0') return false;
  }
  return true;
}

int compare_identifier(const std::string& a, const std::string& b) {
  bool a_numeric = all_digits(a), b_numeric = all_digits(b);
  if (a_numeric && b_numeric) {
    // Without leading zeros the longer number is the larger, so 9 precedes 10, and numbers too
    // long for 64 bits are ordered correctly too.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (a_numeric != b_numeric) return a_numeric ? -1 : 1;  // numeric identifiers come first
  int order = a.compare(b);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

template <class T>
int three_way(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

Result<Version> Version::parse(std::string_view text) {
  auto invalid = [&](const std::string& reason) {
    return fail("invalid semantic version `" + std::string(text) + "`: " + reason);
  };
  std::string_view rest = text;
  Version version;
  // The build goes first because it may contain a hyphen: in 1.0.0+a-b the search for a
  // pre-release would otherwise begin inside the build.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    std::string_view build = rest.substr(plus + 1);
    if (!valid_identifiers(build, false)) return invalid("the build metadata is malformed");
    version.build = std::string(build);
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    std::string_view pre = rest.substr(dash + 1);
    if (!valid_identifiers(pre, true)) return invalid("the pre-release part is malformed");
    for (std::string_view part : split(pre, '.')) version.prerelease.emplace_back(part);
    rest = rest.substr(0, dash);
  }
  auto fields = split(rest, '.');
  if (fields.size() != 3) return invalid("expected MAJOR.MINOR.PATCH");
  if (!parse_number(fields[0], version.major) || !parse_number(fields[1], version.minor) ||
      !parse_number(fields[2], version.patch))
    return invalid("MAJOR, MINOR and PATCH must be numbers without leading zeros");
  return version;
}

int compare(const Version& a, const Version& b) {
  if (int order = three_way(a.major, b.major)) return order;
  if (int order = three_way(a.minor, b.minor)) return order;
  if (int order = three_way(a.patch, b.patch)) return order;
  if (a.prerelease.empty() || b.prerelease.empty()) {
    if (a.prerelease.empty() == b.prerelease.empty()) return 0;
    return a.prerelease.empty() ? 1 : -1;
  }
  // The first differing identifier decides. If one list runs out before that, the shorter one
  // precedes, so 1.0.0-alpha comes before 1.0.0-alpha.1.
  for (std::size_t i = 0; i < a.prerelease.size() && i < b.prerelease.size(); ++i)
    if (int order = compare_identifier(a.prerelease[i], b.prerelease[i])) return order;
  return three_way(a.prerelease.size(), b.prerelease.size());
}

}  // namespace bw::updater
