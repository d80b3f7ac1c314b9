#pragma once
// Test harness: an in-process simulator on a free loopback port with a fresh data folder,
// and a small libcurl client.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config.hpp"
#include "server.hpp"

namespace bw::gateway_sim::testing {

using json = nlohmann::json;

struct Reply {
  long status = 0;    // 0 when no answer arrived
  int curl_code = 0;  // CURLcode of the transfer
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case

  json js() const;  // body as JSON (discarded value when it is not JSON)
  std::string detail() const;
  std::string header(const std::string& name) const;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::string body;
  bool has_body = false;
  std::vector<std::string> headers;  // "Name: value"
};

Reply send(const Request& request);

// A fresh temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct Session {
  std::string user_id;
  std::string username;
  std::string email;
  std::string password;
  std::string access_token;
  std::string refresh_token;
};

// Polls `done` every 20 ms for at most `timeout_ms`; answers whether it became true.
bool eventually(const std::function<bool()>& done, int timeout_ms = 10000);

class SimTest : public ::testing::Test {
 protected:
  // Settings for the simulator started by SetUp; tests adjust them before `start()`.
  gateway_sim::Config config;

  void SetUp() override;
  void TearDown() override;

  // Starts (or restarts on the same data folder) the simulator with `config`.
  void start();
  void stop();

  std::string url(const std::string& path) const;
  Reply get(const std::string& path, const std::string& token = "");
  Reply post(const std::string& path, const json& body, const std::string& token = "");
  Reply post_raw(const std::string& path, const std::string& body, std::vector<std::string> headers = {});
  Reply del(const std::string& path, const std::string& token = "");

  // Registers a new account through send-otp, /dev/otp and register.
  Session register_user(const std::string& username);
  std::string otp_for(const std::string& email, const std::string& purpose);
  int64_t balance(const Session& s);
  Reply upload(const Session& s, const std::string& kind, const std::string& bytes,
               const std::string& file_name = "input.png");
  json wait_for_status(const Session& s, const std::string& task_id, const std::string& status, int timeout_ms = 10000);

  TempDir data_;
  std::unique_ptr<gateway_sim::Simulator> sim_;
};

}  // namespace bw::gateway_sim::testing
