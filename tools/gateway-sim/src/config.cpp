/*
 * Turns the command line into a filled-in configuration, or into one error message for the first
 * argument that cannot be used. Parsing walks the arguments once from left to right, starting from
 * the defaults in Config, and splits each option into a name and a text value before looking the
 * name up. Numeric values pass through two strict helpers that check syntax and range together, so
 * a field is assigned only after its value has been accepted. The code prints nothing and never
 * exits; the caller acts on the returned flags and text.
 */
#include "config.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace bw::gateway_sim {

namespace {

// Accepts a value only if the whole text is one decimal integer within min and max, both
// inclusive. On failure out keeps its old content. Leading spaces and a plus sign are refused by
// from_chars.
bool parse_int(std::string_view text, int64_t min, int64_t max, int64_t& out) {
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The pointer check catches trailing characters: "80x" parses as 80 but stops before the x.
  // Empty text and values too large for 64 bits are reported through ec.
  if (ec != std::errc() || ptr != text.data() + text.size()) return false;
  if (value < min || value > max) return false;
  out = value;
  return true;
}

// Same contract as parse_int, but std::stod is more lenient: it skips leading whitespace and takes
// exponents such as "1e3".
bool parse_double(const std::string& text, double min, double max, double& out) {
  if (text.empty()) return false;
  size_t used = 0;
  double value = 0;
  try {
    // Throws both for text that is not a number and for a value outside the range of double; the
    // catch turns either into a plain false.
    value = std::stod(text, &used);
  } catch (...) {
    return false;
  }
  // The isfinite test is needed for "nan", because both range comparisons are false for NaN and
  // would let it through.
  if (used != text.size() || !std::isfinite(value) || value < min || value > max) return false;
  out = value;
  return true;
}

}  // namespace

// The defaults in this text are typed by hand, so a change in Config must be repeated here; 900
// seconds, for example, is the 15 * 60 of access_ttl_sec.
std::string usage_text() {
  return "usage: brushwell-gateway-sim [options]\n"
         "  --port N              listen on 127.0.0.1:N (default 8787, 0 = any free port)\n"
         "  --data DIR            database and stored files (default ./gateway-sim-data)\n"
         "  --dev-endpoints       enable /dev/* helpers for tests\n"
         "  --speed FACTOR        divide simulated durations by FACTOR (default 1)\n"
         "  --access-ttl SECONDS  access token lifetime (default 900)\n"
         "  --strict-refresh      a refresh token works exactly once (default: 30 s of grace)\n"
         "  --order-ttl SECONDS   unpaid orders expire after this (default 1800)\n"
         "  --legacy-delete       answer DELETE /api/v1/tasks/{id} with 405, serve the POST fallbacks\n"
         "  --updates DIR         serve /updates/latest.json and packages from DIR\n"
         "  --latency-ms N        delay every request by N ms\n"
         "  --error-rate P        answer this share of requests with 503 (0..1)\n"
         "  --drop-rate P         close this share of connections without answer (0..1)\n"
         "  --workers N           simulated workers (default 2)\n"
         "  --max-active-tasks N  unfinished tasks allowed per user (default 3)\n"
         "  --starting-credits N  credits given to a new account (default 100)\n"
         "  --max-upload-mb N     largest accepted asset (default 200)\n"
         "  --video-kib N         pad every video result to at least N KiB (default: no padding)\n"
         "  --allow-origin ORIGIN admit another CORS origin besides brushwell://app\n"
         "  --quiet               no per-request log lines\n";
}

// When an option is repeated the last value wins, except for --allow-origin, which accumulates. On
// failure the returned config still holds whatever was set before the bad argument, so check ok
// first.
ParseResult parse_command_line(int argc, const char* const* argv) {
  ParseResult result;
  Config& c = result.config;
  auto fail = [&](std::string message) {
    result.ok = false;
    result.error = std::move(message);
    return result;
  };

  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    // Accept both "--name value" and "--name=value".
    if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      // The value must be taken before arg is cut down to the name. "--port=9000" gives "9000" and
      // "--port"; "--data=" gives an empty value, which the option's own check refuses.
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    } else {
      // A new option without a value must be listed here as well as in the chain below, otherwise
      // it would swallow the next argument.
      static const std::string_view flags[] = {"--dev-endpoints", "--legacy-delete", "--strict-refresh",
                                               "--quiet",         "--help",          "-h"};
      bool is_flag = false;
      for (auto f : flags) is_flag = is_flag || arg == f;
      if (!is_flag) {
        // The next argument is consumed whatever it looks like, so "--starting-credits -5" reaches
        // the range check as -5.
        if (i + 1 >= argc) return fail("missing value for " + arg);
        value = argv[++i];
      }
    }

    int64_t n = 0;
    double d = 0;
    if (arg == "--help" || arg == "-h") {
      // Parsing goes on after a help request, so a bad argument later in the line still makes the
      // result an error.
      result.show_help = true;
    } else if (arg == "--dev-endpoints") {
      c.dev_endpoints = true;
    } else if (arg == "--legacy-delete") {
      c.legacy_delete = true;
    } else if (arg == "--strict-refresh") {
      c.strict_refresh = true;
    } else if (arg == "--quiet") {
      c.quiet = true;
    } else if (arg == "--port") {
      if (!parse_int(value, 0, 65535, n)) return fail("--port needs a number from 0 to 65535");
      c.port = static_cast<int>(n);
    } else if (arg == "--data") {
      if (value.empty()) return fail("--data needs a directory");
      c.data_dir = value;
    } else if (arg == "--speed") {
      if (!parse_double(value, 0.001, 100000, d)) return fail("--speed needs a number from 0.001 to 100000");
      c.speed = d;
    } else if (arg == "--access-ttl") {
      if (!parse_int(value, 1, 365LL * 24 * 3600, n)) return fail("--access-ttl needs a positive number of seconds");
      c.access_ttl_sec = n;
    } else if (arg == "--order-ttl") {
      if (!parse_int(value, 1, 365LL * 24 * 3600, n)) return fail("--order-ttl needs a positive number of seconds");
      c.order_ttl_sec = n;
    } else if (arg == "--updates") {
      if (value.empty()) return fail("--updates needs a directory");
      c.updates_dir = value;
    } else if (arg == "--latency-ms") {
      if (!parse_int(value, 0, 600000, n)) return fail("--latency-ms needs a number from 0 to 600000");
      c.latency_ms = static_cast<int>(n);
    } else if (arg == "--error-rate") {
      if (!parse_double(value, 0, 1, d)) return fail("--error-rate needs a number from 0 to 1");
      c.error_rate = d;
    } else if (arg == "--drop-rate") {
      if (!parse_double(value, 0, 1, d)) return fail("--drop-rate needs a number from 0 to 1");
      c.drop_rate = d;
    } else if (arg == "--workers") {
      if (!parse_int(value, 1, 64, n)) return fail("--workers needs a number from 1 to 64");
      c.workers = static_cast<int>(n);
    } else if (arg == "--max-active-tasks") {
      if (!parse_int(value, 1, 1000, n)) return fail("--max-active-tasks needs a number from 1 to 1000");
      c.max_active_tasks = static_cast<int>(n);
    } else if (arg == "--starting-credits") {
      if (!parse_int(value, 0, 1000000000, n)) return fail("--starting-credits needs a number from 0 to 1000000000");
      c.starting_credits = n;
    } else if (arg == "--max-upload-mb") {
      if (!parse_int(value, 1, 4096, n)) return fail("--max-upload-mb needs a number from 1 to 4096");
      // The largest input, 4096, becomes 4294967296 bytes, one more than 32 bits can hold, hence
      // the 64-bit type.
      c.max_upload_bytes = static_cast<uint64_t>(n) * 1024 * 1024;
    } else if (arg == "--video-kib") {
      if (!parse_int(value, 0, 1024 * 1024, n)) return fail("--video-kib needs a number from 0 to 1048576");
      c.video_min_bytes = static_cast<uint64_t>(n) * 1024;
    } else if (arg == "--allow-origin") {
      if (value.empty()) return fail("--allow-origin needs an origin");
      // Adds to the built-in origin instead of replacing it.
      c.allowed_origins.push_back(value);
    } else {
      return fail("unknown option " + arg);
    }
  }
  result.ok = true;
  return result;
}

}  // namespace bw::gateway_sim
