// The update endpoint's answer is outside input: it parses into a document or a failure text,
// and choosing this machine's package in it never crashes. Versions keep a consistent order.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "updater/manifest.hpp"
#include "updater/version.hpp"

namespace {

using bw::updater::Version;

void check_order(const Version& version) {
  FUZZ_CHECK(bw::updater::compare(version, version) == 0);
  for (const char* text : {"0.0.0", "1.3.2", "1.4.0-rc.1", "1.4.0-rc.1+build.5", "1.4.0", "18446744073709551615.0.0"}) {
    auto other = Version::parse(text);
    FUZZ_CHECK(other);
    FUZZ_CHECK(bw::updater::compare(version, *other) == -bw::updater::compare(*other, version));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto document = bw::updater::parse_update_document(text);
  if (!document) {
    FUZZ_CHECK(!document.error().empty());
  } else {
    check_order(document->version);
    FUZZ_CHECK(document->platforms.has_value() || document->release.has_value());
    for (const auto& target : {bw::updater::Target{"linux", "x86_64", std::nullopt},
                               bw::updater::Target{"linux", "x86_64", std::string("deb")},
                               bw::updater::Target{"linux", "aarch64", std::string("")}}) {
      auto release = bw::updater::select_release(*document, target);
      if (release) {
        FUZZ_CHECK(!release->signature.empty());
        FUZZ_CHECK(release->url.rfind("https://", 0) == 0 || release->url.rfind("http://", 0) == 0);
      } else {
        FUZZ_CHECK(!release.error().empty());
      }
    }
  }

  // The version field's own grammar, reached directly as well.
  if (auto version = Version::parse(text)) check_order(*version);
  return 0;
}
