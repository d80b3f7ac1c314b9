#pragma once
// Semantic versions (MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]) and their precedence.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace bw::updater {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;
  std::string build;

  // Fails with "invalid semantic version `{text}`: {reason}".
  static Result<Version> parse(std::string_view text);
};

// Negative, zero or positive as `a` precedes, equals or follows `b`; build metadata is
// ignored and a pre-release precedes its release (1.4.0-rc.1 < 1.4.0).
int compare(const Version& a, const Version& b);

}  // namespace bw::updater
