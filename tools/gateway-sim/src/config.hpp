#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace bw::gateway_sim {

// Everything the simulator can be told at start. Defaults are what `make run` uses.
struct Config {
  int port = 8787;  // 0 picks a free port
  std::string data_dir = "gateway-sim-data";
  bool dev_endpoints = false;
  double speed = 1.0;  // divides every simulated duration
  int64_t access_ttl_sec = 15 * 60;
  int64_t refresh_ttl_sec = 30LL * 24 * 3600;
  int64_t refresh_grace_sec = 30;  // an already rotated refresh token still works this long
  bool strict_refresh = false;     // a refresh token works once, without any grace
  int64_t otp_ttl_sec = 10 * 60;
  int64_t order_ttl_sec = 30 * 60;  // unpaid orders expire after this
  bool legacy_delete = false;
  std::string updates_dir;  // empty: built-in "no update" document
  int latency_ms = 0;
  double error_rate = 0.0;
  double drop_rate = 0.0;
  int workers = 2;
  int max_active_tasks = 3;  // per user: queued + provisioning + running
  int64_t starting_credits = 100;
  uint64_t max_upload_bytes = 200ULL * 1024 * 1024;
  uint64_t video_min_bytes = 0;  // video results are padded to at least this size
  std::vector<std::string> allowed_origins{"brushwell://app"};
  bool quiet = false;  // no request log (tests)
};

struct ParseResult {
  bool ok = false;
  bool show_help = false;
  std::string error;
  Config config;
};

ParseResult parse_command_line(int argc, const char* const* argv);
std::string usage_text();

}  // namespace bw::gateway_sim
