// The page controls the argument text of every command: decoding it, and every accessor the
// commands use on it, must answer a value or a failure text, and the reply must serialise.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "bridge/args.hpp"
#include "bridge/dispatcher.hpp"
#include "fuzz_check.hpp"
#include "state/auth_state.hpp"

namespace {

using bw::bridge::Args;
using bw::bridge::Outcome;

// Every reply goes back to the page as JSON text; a failure text quoting odd input must too.
template <class T>
void reply_survives(const bw::Result<T>& result) {
  if (result) return;
  FUZZ_CHECK(!result.error().empty());
  std::string text = bw::bridge::reply_text(Outcome(result.failure()));
  FUZZ_CHECK(text.find("\"ok\":false") != std::string::npos);
}

// The keys the command table reads, plus whatever the input names itself.
const std::vector<std::string> kKnownKeys = {
    "state",       "fileName", "bytes",     "path",       "title",   "accept", "url",   "label",     "fileNameOverride",
    "version",     "width",    "height",    "code",       "timeout", "center", "focus", "resizable", "gatewayUrl",
    "accessToken", "filePath", "assetKind", "payloadJson"};

void exercise_key(const Args& args, const std::string& key) {
  reply_survives(args.text(key));
  reply_survives(args.optional_text(key));
  reply_survives(args.text_list(key));
  auto bytes = args.bytes(key);
  reply_survives(bytes);
  if (bytes) FUZZ_CHECK(bytes->size == 0 || bytes->data != nullptr);
  for (auto [min, max] : {std::pair<std::int64_t, std::int64_t>{1, 16384},
                          {-2147483648LL, 2147483647LL},
                          {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}}) {
    auto optional = args.optional_integer(key, min, max);
    reply_survives(optional);
    if (optional && *optional) FUZZ_CHECK(**optional >= min && **optional <= max);
    reply_survives(args.integer(key, min, max));
  }
  reply_survives(args.optional_flag(key, false));
  auto member = args.member(key);
  reply_survives(member);
  if (member) {
    auto state = bw::state::auth_state_from_json(**member);
    reply_survives(state);
    if (state) {
      // What save_auth_state stores reads back as the same session.
      auto again = bw::state::parse_auth_state(bw::state::serialize_auth_state(*state));
      FUZZ_CHECK(again && *again == *state);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto object = bw::bridge::parse_args_text("fuzz_command", text);
  reply_survives(object);
  if (!object) return 0;
  FUZZ_CHECK(object->is_object());
  Args args("fuzz_command", *object);
  for (const auto& key : kKnownKeys) exercise_key(args, key);
  for (const auto& [key, value] : object->items()) exercise_key(args, key);
  reply_survives(bw::state::auth_state_from_json(*object));
  return 0;
}
