/*
 * Sends blocking HTTP requests through libcurl and runs a simulator inside the test process.
 * send() makes one transfer per call, and two callbacks fill the Reply while it runs. The request
 * helpers of SimTest build their address with url(), which asks the running simulator for its base
 * URL, so start() must come before them. SetUp() only prepares `config`. The data folder belongs
 * to the fixture and outlives each simulator, so stored data survives a restart within one test.
 */
#include "sim_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace bw::gateway_sim::testing {

namespace {

// libcurl may deliver a body in several pieces, so each is appended. Returning anything but the
// full byte count would abort the transfer.
size_t collect_body(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// Called once per header line. `Content-Type: image/png\r\n` is stored as `content-type` with the
// value `image/png`. The status line has no colon and is skipped, and a repeated header keeps its
// last value.
size_t collect_header(char* data, size_t size, size_t count, void* target) {
  std::string line(data, size * count);
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    // Taking the character as unsigned matters, because tolower() is undefined for negative
    // values.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string value = line.substr(colon + 1);
    auto first = value.find_first_not_of(" \t");
    auto last = value.find_last_not_of(" \t\r\n");
    value = first == std::string::npos ? "" : value.substr(first, last - first + 1);
    (*static_cast<std::map<std::string, std::string>*>(target))[name] = value;
  }
  return size * count;
}

}  // namespace

json Reply::js() const { return json::parse(body, nullptr, false); }

// The object test comes first because a body that is not JSON parses to a discarded value, which
// has no members.
std::string Reply::detail() const {
  json j = js();
  return j.is_object() && j.contains("detail") && j["detail"].is_string() ? j["detail"].get<std::string>() : "";
}

// The lookup is exact and the stored names are in lower case, so callers must pass them that way.
std::string Reply::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? "" : it->second;
}

Reply send(const Request& request) {
  // A function-local static runs the global set-up once, before the first handle exists, even if
  // threads arrive together.
  static const bool curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  Reply reply;
  if (!curl_ready) return reply;
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  for (const auto& h : request.headers) headers = curl_slist_append(headers, h.c_str());
  // No "Expect: 100-continue" pause for larger bodies unless a test asks for it.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // Changes only the method word, which is how DELETE and OPTIONS are sent. Whether a body goes
  // along is decided below.
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "GET") curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  // A POST gets its fields even when empty, so that libcurl sends a length of zero and not a body
  // read from standard input.
  if (request.has_body || request.method == "POST") {
    // libcurl keeps this pointer without copying. That works because `request` outlives the
    // blocking transfer. The explicit size lets bodies contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  // Goes past any proxy named in the environment, which could not reach this machine's loopback
  // address.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  reply.curl_code = curl_easy_perform(curl);
  // After a failed transfer the status stays 0, even if some headers had already arrived.
  if (reply.curl_code == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  // The handle refers to this list during the transfer, so it can be freed only now.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return reply;
}

// mkdtemp() replaces the X characters in place and so needs a writable, zero-terminated copy. On
// failure the path stays empty, which SetUp() checks.
TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "gwsim-test-XXXXXX").string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data())) path_ = buf.data();
}

// The error_code form keeps a failed removal from throwing out of a destructor.
TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

// Only the sleeps count towards the limit. For 10000 ms that is 501 checks and a last one, with
// the time spent in `done` on top.
bool eventually(const std::function<bool()>& done, int timeout_ms) {
  for (int waited = 0; waited <= timeout_ms; waited += 20) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

void SimTest::SetUp() {
  ASSERT_FALSE(data_.path().empty());
  // Port 0 lets the system pick a free port, so tests can run side by side.
  config.port = 0;
  config.data_dir = data_.path();
  config.dev_endpoints = true;
  config.quiet = true;
  config.speed = 50;  // a task takes a few hundred milliseconds
}

void SimTest::TearDown() { stop(); }

// The old simulator goes first, because both would use the same data folder. A failed assertion
// here ends start() but not the test that called it.
void SimTest::start() {
  stop();
  sim_ = std::make_unique<gateway_sim::Simulator>(config);
  std::string error;
  ASSERT_TRUE(sim_->start(error)) << error;
}

// Can be called repeatedly or before any start(), as TearDown() does after each test.
void SimTest::stop() {
  if (sim_) sim_->stop();
  sim_.reset();
}

std::string SimTest::url(const std::string& path) const { return sim_->base_url() + path; }

// An empty token means no Authorization header at all, which is how tests make anonymous requests.
static std::vector<std::string> auth_headers(const std::string& token) {
  std::vector<std::string> h;
  if (!token.empty()) h.push_back("Authorization: Bearer " + token);
  return h;
}

Reply SimTest::get(const std::string& path, const std::string& token) {
  return send({"GET", url(path), "", false, auth_headers(token)});
}

// A null body is sent as an empty one and not as the text `null`.
Reply SimTest::post(const std::string& path, const json& body, const std::string& token) {
  auto headers = auth_headers(token);
  headers.push_back("Content-Type: application/json");
  return send({"POST", url(path), body.is_null() ? "" : body.dump(), true, headers});
}

// Sends the bytes unchanged and adds no token, so callers can send broken JSON and must supply
// their own headers.
Reply SimTest::post_raw(const std::string& path, const std::string& body, std::vector<std::string> headers) {
  return send({"POST", url(path), body, true, std::move(headers)});
}

Reply SimTest::del(const std::string& path, const std::string& token) {
  return send({"DELETE", url(path), "", false, auth_headers(token)});
}

std::string SimTest::otp_for(const std::string& email, const std::string& purpose) {
  Reply r = get("/dev/otp?email=" + email + "&purpose=" + purpose);
  return r.status == 200 ? r.js()["code"].get<std::string>() : "";
}

// Uses EXPECT because the fatal assertions need a function that returns nothing. After a failed
// registration the tokens stay empty, and later calls go out as anonymous requests.
Session SimTest::register_user(const std::string& username) {
  Session s;
  s.username = username;
  s.email = username + "@example.com";
  s.password = "correct-horse-9";
  Reply sent = post("/api/v1/auth/send-otp", {{"email", s.email}, {"purpose", "register"}});
  EXPECT_EQ(sent.status, 200) << sent.body;
  Reply reg = post("/api/v1/auth/register", {{"username", username},
                                             {"email", s.email},
                                             {"password", s.password},
                                             {"otp_code", otp_for(s.email, "register")}});
  EXPECT_EQ(reg.status, 200) << reg.body;
  json j = reg.js();
  if (j.is_object() && j.contains("access_token")) {
    s.user_id = j["user_id"];
    s.access_token = j["access_token"];
    s.refresh_token = j["refresh_token"];
  }
  return s;
}

// Gives -1 when the member is missing, so that cannot be mistaken for an empty account.
int64_t SimTest::balance(const Session& s) {
  Reply me = get("/api/v1/me", s.access_token);
  EXPECT_EQ(me.status, 200) << me.body;
  return me.js().value("credit_balance", int64_t{-1});
}

Reply SimTest::upload(const Session& s, const std::string& kind, const std::string& bytes,
                      const std::string& file_name) {
  return post_raw("/api/v1/assets", bytes,
                  {"Authorization: Bearer " + s.access_token, "Content-Type: application/octet-stream",
                   "X-File-Name: " + file_name, "X-Asset-Kind: " + kind});
}

// Returns the last answer seen, even on timeout, so callers must check the status themselves. A
// task that ends in some other state is polled until the time is up.
json SimTest::wait_for_status(const Session& s, const std::string& task_id, const std::string& status, int timeout_ms) {
  json task;
  eventually(
      [&] {
        Reply r = get("/api/v1/tasks/" + task_id, s.access_token);
        task = r.js();
        // The status code is tested first because value() throws on anything but an object.
        return r.status == 200 && task.value("status", "") == status;
      },
      timeout_ms);
  return task;
}

}  // namespace bw::gateway_sim::testing
