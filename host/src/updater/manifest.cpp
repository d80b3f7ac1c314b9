/*
 * Turns the JSON text answered by the update endpoint into an UpdateDocument and picks one
 * machine's package from it. parse_update_document settles which of two shapes the text has: a
 * `platforms` object is kept as raw JSON, while a single release is checked on the spot.
 * select_release then tries Target::keys from the specific key to the general one and checks the
 * entry it finds. Both shapes end in release_from, so the same rules hold for `url` and
 * `signature` either way.
 */
#include "updater/manifest.hpp"

#include "updater/http_fetch.hpp"

namespace bw::updater {

using nlohmann::json;

namespace {

std::string not_set(const char* field) {
  return std::string("the `") + field + "` field was not set on the updater response";
}

// An optional text member: absent and null both mean none.
Result<std::optional<std::string>> optional_text(const json& object, const char* field) {
  auto it = object.find(field);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return fail(std::string("the `") + field + "` field of the updater response is not a text");
  // An empty text counts as present here, so a caller that needs content tests for it, as
  // release_from does.
  return std::optional<std::string>(it->get<std::string>());
}

// `url` and `signature` of one release; both must be non-empty texts.
Result<Release> release_from(const json& object) {
  Release release;
  for (auto [field, out] : {std::pair{"url", &release.url}, std::pair{"signature", &release.signature}}) {
    auto value = optional_text(object, field);
    if (!value) return value.failure();
    // `value` is the Result, `*value` the optional in it and `**value` the text: a wrong type has
    // failed above, absence or "" fails here.
    if (!*value || (*value)->empty()) return fail(not_set(field));
    *out = **value;
  }
  if (release.url.rfind("https://", 0) != 0 && release.url.rfind("http://", 0) != 0)
    return fail("the `url` field of the updater response is not an http or https address: " + release.url);
  if (!is_acceptable_update_url(release.url))
    return fail("the `url` field of the updater response is not an https address" + std::string(kHttpsOnlyReason) +
                ": " + release.url);
  return release;
}

// The keys tried, in the form the failure text lists them: ["a", "b"].
std::string key_list(const std::vector<std::string>& keys) {
  std::string out = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) out += (i ? ", \"" : "\"") + keys[i] + "\"";
  return out + "]";
}

}  // namespace

Target Target::current(std::optional<std::string> bundle) {
#if defined(__x86_64__)
  const char* arch = "x86_64";
#elif defined(__aarch64__)
  const char* arch = "aarch64";
#elif defined(__i386__)
  const char* arch = "i686";
#else
  const char* arch = "unknown";
#endif
  return Target{"linux", arch, std::move(bundle)};
}

std::vector<std::string> Target::keys() const {
  std::string base = os + "-" + arch;
  // Bundle "tar" on x86_64 gives "linux-x86_64-tar", then "linux-x86_64"; an empty bundle counts
  // as none.
  if (bundle && !bundle->empty()) return {base + "-" + *bundle, base};
  return {base};
}

Result<UpdateDocument> parse_update_document(std::string_view text) {
  json document;
  // parse_error derives from json::exception, so its handler has to come first to keep the byte
  // offset in the text.
  try {
    document = json::parse(text);
  } catch (const json::parse_error& error) {
    // The position is given as a byte offset: the page reads line/column wording as a
    // complaint about its own stored data.
    return fail("the updater response is not valid JSON (byte " + std::to_string(error.byte) + ")");
  } catch (const json::exception&) {
    // The reader refuses a number beyond a double's range (1e999) with an out_of_range error.
    return fail("the updater response is not valid JSON (a number is out of range)");
  }
  if (!document.is_object()) return fail("the updater response is not a JSON object");

  UpdateDocument out;
  auto version = optional_text(document, "version");
  if (!version) return version.failure();
  if (!*version) return fail(not_set("version"));
  out.version_text = **version;
  auto parsed = Version::parse(out.version_text);
  if (!parsed) return parsed.failure();
  out.version = *parsed;

  auto notes = optional_text(document, "notes");
  if (!notes) return notes.failure();
  out.notes = *notes;
  auto pub_date = optional_text(document, "pub_date");
  if (!pub_date) return pub_date.failure();
  out.pub_date = *pub_date;

  auto platforms = document.find("platforms");
  if (platforms != document.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return fail("the `platforms` field of the updater response is not an object");
    // The entries are not looked at yet, so a malformed one for another machine does no harm. A
    // `url` beside `platforms` is ignored and `release` stays empty.
    out.platforms = *platforms;
    return out;
  }
  auto release = release_from(document);
  if (!release) return release.failure();
  out.release = *release;
  return out;
}

Result<Release> select_release(const UpdateDocument& document, const Target& target) {
  if (!document.platforms) {
    if (!document.release) return fail(not_set("url"));
    return *document.release;
  }
  auto keys = target.keys();
  for (const auto& key : keys) {
    auto entry = document.platforms->find(key);
    if (entry == document.platforms->end()) continue;
    // The first key present decides: a broken entry under the specific key fails instead of
    // falling back to the general one.
    if (!entry->is_object()) return fail("the platform `" + key + "` of the updater response is not an object");
    return release_from(*entry);
  }
  if (keys.size() == 1)
    return fail("the platform `" + keys.front() + "` was not found in the response `platforms` object");
  return fail("None of the fallback platforms `" + key_list(keys) + "` were found in the response `platforms` object");
}

}  // namespace bw::updater
