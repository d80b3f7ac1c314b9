#pragma once
// The update document the update endpoint answers, and the choice of this machine's
// package in it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "updater/version.hpp"

namespace bw::updater {

// Which build this process is: "{os}-{arch}-{bundle}" is looked up first, then "{os}-{arch}";
// with no known bundle kind only the second.
struct Target {
  std::string os;
  std::string arch;
  std::optional<std::string> bundle;

  // This machine; `bundle` is the kind of install tree the process runs from, if known.
  static Target current(std::optional<std::string> bundle);
  std::vector<std::string> keys() const;
};

struct Release {
  std::string url;
  std::string signature;
};

struct UpdateDocument {
  std::string version_text;
  Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // Either per-target entries, or one release for every target.
  std::optional<nlohmann::json> platforms;
  std::optional<Release> release;
};

Result<UpdateDocument> parse_update_document(std::string_view text);

// The package for `target`, failing with the updater's texts when the document has none.
Result<Release> select_release(const UpdateDocument& document, const Target& target);

}  // namespace bw::updater
