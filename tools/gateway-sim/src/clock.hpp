#pragma once
#include <cstdint>
#include <string>

namespace bw::gateway_sim {

// Wall-clock milliseconds since the Unix epoch.
int64_t now_ms();

// "2024-03-05T06:07:09.123Z"
std::string iso8601_utc(int64_t epoch_ms);

// "20240305140709" in UTC, for merchant order numbers.
std::string compact_utc(int64_t epoch_ms);

}  // namespace bw::gateway_sim
