#pragma once
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "config.hpp"
#include "db.hpp"

namespace bw::gateway_sim {

// Serialised writes to standard output (request log, one-time codes, start-up line).
class Console {
 public:
  void line(const std::string& text) {
    std::lock_guard<std::mutex> guard(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

// Plain one-time codes, kept in memory only while /dev endpoints are on, so tests can read them.
class DevOtpStore {
 public:
  void put(const std::string& email, const std::string& purpose, const std::string& code) {
    std::lock_guard<std::mutex> guard(mutex_);
    codes_[{email, purpose}] = code;
  }
  void erase(const std::string& email, const std::string& purpose) {
    std::lock_guard<std::mutex> guard(mutex_);
    codes_.erase({email, purpose});
  }
  std::optional<std::string> get(const std::string& email, const std::string& purpose) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = codes_.find({email, purpose});
    if (it == codes_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> codes_;
};

class TaskRunner;

// What every group of endpoints shares.
struct Context {
  Config config;
  Db& db;
  Console& console;
  std::string base_url;  // http://127.0.0.1:{port}, known once bound
  std::filesystem::path assets_dir;
  std::filesystem::path results_dir;
  DevOtpStore dev_otps;
  TaskRunner* runner = nullptr;
};

}  // namespace bw::gateway_sim
