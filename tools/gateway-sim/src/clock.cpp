/*
 * Reads the wall clock as milliseconds since the Unix epoch and writes such times as UTC text,
 * both formatters splitting them through utc_parts.
 */
#include "clock.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace bw::gateway_sim {

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

static std::tm utc_parts(int64_t epoch_ms) {
  std::time_t secs = static_cast<std::time_t>(epoch_ms / 1000);
  std::tm parts{};
  gmtime_r(&secs, &parts);
  return parts;
}

// std::tm stops at seconds, so the milliseconds come from epoch_ms: 1500 gives
// 1970-01-01T00:00:01.500Z.
std::string iso8601_utc(int64_t epoch_ms) {
  std::tm t = utc_parts(epoch_ms);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(epoch_ms % 1000));
  return buf;
}

// Drops the milliseconds: 1500 gives 19700101000001.
std::string compact_utc(int64_t epoch_ms) {
  std::tm t = utc_parts(epoch_ms);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min, t.tm_sec);
  return buf;
}

}  // namespace bw::gateway_sim
