/*
 * Checks the simulator from the outside, over real HTTP on a loopback port. ServerTest cases run
 * it in process: a test edits `config`, calls start() and sends requests, and a second start()
 * swaps in a new simulator on the same data folder, which is how changed settings and restarts are
 * tested. The CommandLine case calls the option parser directly and needs no server. The
 * Executable case spawns the built binary, learns its port from the pipe on its standard output,
 * drives it with send() and then searches the collected log.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "sim_client.hpp"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the child
// inherits the test's environment.
extern char** environ;

namespace bw::gateway_sim {
namespace {

using namespace bw::gateway_sim::testing;

class ServerTest : public SimTest {};

TEST_F(ServerTest, CorsAdmitsTheAppOriginOnly) {
  start();
  // A browser sends a preflight without credentials, so this one carries no token and must still
  // get 204 on a path that needs one.
  Request preflight{"OPTIONS",
                    url("/api/v1/me"),
                    "",
                    false,
                    {"Origin: brushwell://app", "Access-Control-Request-Method: GET",
                     "Access-Control-Request-Headers: authorization, content-type"}};
  Reply ok = send(preflight);
  EXPECT_EQ(ok.status, 204);
  EXPECT_EQ(ok.header("access-control-allow-origin"), "brushwell://app");
  // Reply lowers the case of header names but not of values, so the two searches below depend on
  // the server's exact spelling.
  std::string allowed = ok.header("access-control-allow-headers");
  EXPECT_NE(allowed.find("Authorization"), std::string::npos);
  EXPECT_NE(allowed.find("Content-Type"), std::string::npos);
  EXPECT_NE(ok.header("access-control-allow-methods").find("DELETE"), std::string::npos);

  Reply simple = send({"GET", url("/api/v1/packages"), "", false, {"Origin: brushwell://app"}});
  EXPECT_EQ(simple.header("access-control-allow-origin"), "brushwell://app");
  // Without the CORS header on the 401, a browser would hide the status and body from the app.
  Reply unauthorised = send({"GET", url("/api/v1/me"), "", false, {"Origin: brushwell://app"}});
  EXPECT_EQ(unauthorised.status, 401);
  EXPECT_EQ(unauthorised.header("access-control-allow-origin"), "brushwell://app") << "errors must be readable too";

  // Entry 0 is the Origin line. The rest of the preflight stays as it was, so the 403 can only
  // come from the origin.
  preflight.headers[0] = "Origin: https://evil.example";
  EXPECT_EQ(send(preflight).status, 403);
  // The status is left open here. What counts is the absent header, which header() reports as an
  // empty string.
  Reply foreign = send({"GET", url("/api/v1/packages"), "", false, {"Origin: https://evil.example"}});
  EXPECT_EQ(foreign.header("access-control-allow-origin"), "");
}

TEST_F(ServerTest, EveryErrorIsAJsonDetail) {
  start();
  // Four sources of errors: an unknown route, an unmatched payment path, broken JSON, and an empty
  // body for which libcurl supplies its default form content type.
  for (const Reply& r : {get("/api/v1/nothing-here"), get("/api/v1/payments/orders/x/y"),
                         post_raw("/api/v1/auth/login", "[", {"Content-Type: application/json"}),
                         post_raw("/api/v1/auth/login", "", {})}) {
    EXPECT_GE(r.status, 400);
    EXPECT_NE(r.header("content-type").find("application/json"), std::string::npos) << r.body;
    // detail() also gives an empty string when the body is not a JSON object or the member is not
    // text, so this checks the shape as well.
    EXPECT_FALSE(r.detail().empty()) << r.body;
  }
}

TEST_F(ServerTest, InjectedErrorsAndDropsSpareDevEndpoints) {
  // A rate of 1.0 takes chance out of the test: a single request is enough.
  config.error_rate = 1.0;
  start();
  Reply failing = get("/api/v1/packages");
  EXPECT_GE(failing.status, 500);
  EXPECT_LE(failing.status, 599);
  EXPECT_FALSE(failing.detail().empty());
  // No code was requested for this address, so 404 is the ordinary answer. It lies outside 500 to
  // 599 and so cannot be an injected error.
  EXPECT_EQ(get("/dev/otp?email=a@example.com&purpose=register").status, 404);  // answered normally

  config.error_rate = 0;
  config.drop_rate = 1.0;
  // The edited rates take effect through this restart, which builds a new Simulator from `config`.
  start();
  Reply dropped = get("/api/v1/packages");
  // send() reads the status only after a complete transfer, so a cut connection leaves 0 here and
  // the reason in curl_code.
  EXPECT_EQ(dropped.status, 0);
  EXPECT_NE(dropped.curl_code, 0);
  EXPECT_EQ(get("/dev/otp?email=a@example.com&purpose=register").status, 404);
}

TEST_F(ServerTest, DataSurvivesARestart) {
  start();
  Session s = register_user("amy");
  ASSERT_EQ(post("/api/v1/coupons/redeem", {{"code", "BW-WELCOME-100"}}, s.access_token).status, 200);
  std::string id =
      post("/api/v1/tasks",
           {{"workflow_key", "text_to_image"}, {"params", {{"prompt", "p"}, {"width", "512"}, {"height", "512"}}}},
           s.access_token)
          .js()["id"];
  // The task has to finish before the restart, since the checks below expect its charge and its
  // artifact to be on disk.
  wait_for_status(s, id, "succeeded");

  start();  // same data folder
  Reply login = post("/api/v1/auth/login", {{"account", "amy"}, {"password", s.password}});
  ASSERT_EQ(login.status, 200);
  // This is the token from before the restart, not the one the login above has just returned.
  EXPECT_EQ(get("/api/v1/me", s.access_token).status, 200) << "tokens outlive the process";
  // 100 credits from registration plus 100 from the coupon, less 2 for the image task, make 198.
  EXPECT_EQ(balance(s), 198);
  json tasks = get("/api/v1/tasks", s.access_token).js();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(get("/api/v1/tasks/" + id + "/artifact", s.access_token).status, 200);
  EXPECT_EQ(post("/api/v1/coupons/redeem", {{"code", "BW-WELCOME-100"}}, s.access_token).status, 409);
  // One entry each for the opening credits, the coupon and the task charge. The refused second
  // redemption must not add a fourth.
  EXPECT_EQ(get("/api/v1/credits/ledger", s.access_token).js().size(), 3u);
}

TEST_F(ServerTest, UpdateDocumentWithoutAndWithFolder) {
  start();
  // No updates folder is configured yet, and a document is expected all the same, though no
  // package to go with it.
  json none = get("/updates/latest.json").js();
  EXPECT_EQ(none["version"], "1.3.2");
  EXPECT_TRUE(none["platforms"].contains("darwin-x86_64"));
  EXPECT_EQ(get("/updates/package.tar.gz").status, 404);

  TempDir updates;
  {
    // Each temporary stream closes at the end of its statement, so the files are complete before
    // the simulator starts.
    std::ofstream(updates.path() + "/latest.json")
        << R"({"version":"1.4.0","platforms":{"darwin-x86_64":{"url":"{{base_url}}/updates/app.tar.gz","signature":"c2ln"}}})";
    std::ofstream(updates.path() + "/app.tar.gz", std::ios::binary) << "PACKAGE";
    std::ofstream(updates.path() + "/.secret") << "hidden";
  }
  config.updates_dir = updates.path();
  start();
  json doc = get("/updates/latest.json").js();
  EXPECT_EQ(doc["version"], "1.4.0");
  std::string package_url = doc["platforms"]["darwin-x86_64"]["url"];
  // The server has to replace the {{base_url}} placeholder, because the port is not known when the
  // file is written.
  EXPECT_EQ(package_url, sim_->base_url() + "/updates/app.tar.gz");
  // The URL is already absolute. get() would put the base URL in front a second time.
  Reply package = send({"GET", package_url, "", false, {}});
  EXPECT_EQ(package.status, 200);
  EXPECT_EQ(package.body, "PACKAGE");
  // `.secret` exists in the folder, so its 404 shows that hidden names are refused and not merely
  // missing. The encoded slash keeps the client from treating `..` as a path segment of its own.
  for (const char* bad : {"/updates/.secret", "/updates/..%2Flatest.json", "/updates/%2e%2e", "/updates/missing"})
    EXPECT_EQ(get(bad).status, 404) << bad;
}

TEST(CommandLine, ParsesOptionsAndRejectsBadOnes) {
  // Mixes the two spellings, `--name value` and `--name=value`, with switches that take no value.
  // Entry 0 is the program name.
  const char* good[] = {"sim",
                        "--port",
                        "9000",
                        "--data=/tmp/x",
                        "--dev-endpoints",
                        "--speed",
                        "2.5",
                        "--access-ttl",
                        "60",
                        "--legacy-delete",
                        "--updates",
                        "/u",
                        "--latency-ms",
                        "30",
                        "--error-rate",
                        "0.1",
                        "--drop-rate=0.05",
                        "--strict-refresh"};
  auto ok = gateway_sim::parse_command_line(static_cast<int>(std::size(good)), good);
  ASSERT_TRUE(ok.ok) << ok.error;
  EXPECT_EQ(ok.config.port, 9000);
  EXPECT_EQ(ok.config.data_dir, "/tmp/x");
  EXPECT_TRUE(ok.config.dev_endpoints);
  EXPECT_DOUBLE_EQ(ok.config.speed, 2.5);
  EXPECT_EQ(ok.config.access_ttl_sec, 60);
  EXPECT_TRUE(ok.config.legacy_delete);
  EXPECT_EQ(ok.config.updates_dir, "/u");
  EXPECT_EQ(ok.config.latency_ms, 30);
  EXPECT_DOUBLE_EQ(ok.config.error_rate, 0.1);
  EXPECT_DOUBLE_EQ(ok.config.drop_rate, 0.05);
  EXPECT_TRUE(ok.config.strict_refresh);
  // With a count of 1 the parser sees just the program name, so this reads the default.
  EXPECT_FALSE(gateway_sim::parse_command_line(1, good).config.strict_refresh);

  // In order: a port above 65535, a speed of zero, a rate above 1, a missing value, an unknown
  // option, and text after a number.
  const std::vector<std::vector<const char*>> bad = {
      {"sim", "--port", "70000"}, {"sim", "--speed", "0"}, {"sim", "--error-rate", "1.5"},
      {"sim", "--access-ttl"},    {"sim", "--frobnicate"}, {"sim", "--latency-ms", "12abc"},
  };
  for (const auto& args : bad) {
    // Unlike the arguments of main(), these rows have no null pointer at the end, so the parser
    // must stop at the count.
    auto r = gateway_sim::parse_command_line(static_cast<int>(args.size()), args.data());
    EXPECT_FALSE(r.ok) << args[1];
    EXPECT_FALSE(r.error.empty());
  }
}

// The real executable: announces its address, logs one line per request without secrets,
// and ends cleanly on SIGTERM.
TEST(Executable, ListensLogsWithoutSecretsAndStopsOnSigterm) {
  TempDir data;
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child writes its standard output into the pipe and drops the read end, which belongs to
  // the parent.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string data_dir = data.path();
  // Port 0 lets the system choose a free port. `data_dir` is a named string because argv keeps a
  // bare pointer into it.
  const char* argv[] = {GATEWAY_SIM_BINARY, "--port", "0", "--data", data_dir.c_str(), "--dev-endpoints", nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, GATEWAY_SIM_BINARY, &actions, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held a write end, read() would never report end of file after the child had
  // gone.
  close(out[1]);

  std::string output;
  // Collects output until `done` holds, the pipe ends or the time is up. Polling in slices of 50
  // ms lets the deadline be checked while the child is silent. Between calls nothing is read, and
  // log lines wait in the pipe.
  auto read_until = [&](const std::function<bool()>& done, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      output.append(buf, static_cast<size_t>(n));
    }
    return done();
  };
  const std::string marker = "listening on http://127.0.0.1:";
  bool listening = read_until(
      [&] {
        // A read can end in the middle of the port number, so the line break after the marker must
        // have arrived too.
        return output.find('\n', output.find(marker)) != std::string::npos && output.find(marker) != std::string::npos;
      },
      10000);
  // FAIL() leaves the test at once, so the child is killed and reaped first.
  if (!listening) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    FAIL() << "no listening line: " << output;
  }
  size_t at = output.find(marker) + marker.size();
  std::string base = "http://127.0.0.1:" + output.substr(at, output.find('\n', at) - at);

  // The request helpers of SimTest need an in-process simulator, so this test builds its requests
  // against `base` itself.
  auto post_json = [&](const std::string& path, const json& body, const std::string& token = "") {
    Request r{"POST", base + path, body.dump(), true, {"Content-Type: application/json"}};
    if (!token.empty()) r.headers.push_back("Authorization: Bearer " + token);
    return send(r);
  };
  post_json("/api/v1/auth/send-otp", {{"email", "log@example.com"}, {"purpose", "register"}});
  std::string code =
      send({"GET", base + "/dev/otp?email=log@example.com&purpose=register", "", false, {}}).js()["code"];
  const std::string password = "very-secret-password-1";
  json auth =
      post_json("/api/v1/auth/register",
                {{"username", "logger"}, {"email", "log@example.com"}, {"password", password}, {"otp_code", code}})
          .js();
  std::string access = auth["access_token"], refresh = auth["refresh_token"];
  // The answer is not used. The call puts the refresh token into a request body, where a careless
  // log line would show it.
  post_json("/api/v1/auth/refresh", {{"refresh_token", refresh}});
  json order = post_json("/api/v1/payments/orders", {{"package_id", 1}, {"payment_channel", "alipay"}}, access).js();
  send({"GET", order["pay_url"], "", false, {}});
  // Skips the 6 characters of `token=` and keeps the rest of the URL, so the token has to be the
  // last parameter.
  std::string pay_token =
      order["pay_url"].get<std::string>().substr(order["pay_url"].get<std::string>().find("token=") + 6);

  kill(pid, SIGTERM);
  // The condition never holds, so this reads until the child closes its output or 3 s pass.
  // Draining the pipe also keeps a full buffer from blocking the child's exit.
  read_until([] { return false; }, 3000);  // until EOF
  int status = 0;
  bool exited = false;
  // Up to 100 tries 50 ms apart, about 5 s. With WNOHANG, waitpid returns 0 while the child still
  // runs.
  for (int i = 0; i < 100 && !exited; ++i) {
    exited = waitpid(pid, &status, WNOHANG) == pid;
    if (!exited) usleep(50000);
  }
  if (!exited) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  close(out[0]);
  EXPECT_TRUE(exited);
  // The exit code has meaning only after a normal exit. A child ended by the signal itself fails
  // the first half.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // The code reaches the console on its own delivery line; request lines hold no secrets.
  std::istringstream lines(output);
  std::string line;
  int request_lines = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("[otp]", 0) == 0) {
      EXPECT_NE(line.find(code), std::string::npos);
      continue;
    }
    // The leading space ties the match to a path that follows the method, as in `POST /api/...`.
    if (line.find(" /api/") != std::string::npos || line.find(" /pay/") != std::string::npos) ++request_lines;
    // An empty secret would be found at position 0 of any line, so this also fails if one of the
    // values was never obtained.
    for (const std::string& secret : {code, password, access, refresh, pay_token})
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
  // Four posts to /api/ and the visit to the payment page make five. The /dev/otp request matches
  // neither pattern.
  EXPECT_GE(request_lines, 5);
  EXPECT_NE(output.find("POST /api/v1/auth/register 200"), std::string::npos) << output;
}

}  // namespace
}  // namespace bw::gateway_sim
