// Upload benchmark: upload_asset_native streams a 1 GiB file to a local server; the peak
// memory growth of this process (which runs the relay exactly as the host does) and the
// throughput are compared with `curl --data-binary @file` against the same server.
//
//   ninja -C build relay_upload_bench && build/bench/relay_upload_bench [size-in-MiB] [runs]
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bridge/dispatcher.hpp"
#include "relay/relay_commands.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs every task at once on the calling thread.
class InlineExecutor final : public bw::bridge::Executor {
 public:
  void run_in_background(std::function<void()> task) override { task(); }
  void run_on_main(std::function<void()> task) override { task(); }
};

long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return -1;
}

// Resets the peak resident size (VmHWM) to the current one.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A server in its own process, so its buffers do not count against the relay's memory.
pid_t start_server(int& port) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    httplib::Server server;
    server.Post("/api/v1/assets",
                [](const httplib::Request&, httplib::Response& response, const httplib::ContentReader& content) {
                  std::uint64_t received = 0;
                  content([&](const char*, std::size_t length) {
                    received += length;
                    return true;
                  });
                  response.set_content("{\"received\":" + std::to_string(received) + "}", "application/json");
                });
    int bound = server.bind_to_any_port("127.0.0.1");
    if (::write(pipe_fds[1], &bound, sizeof bound) != sizeof bound) _exit(1);
    ::close(pipe_fds[1]);
    server.listen_after_bind();
    _exit(0);
  }
  ::close(pipe_fds[1]);
  if (::read(pipe_fds[0], &port, sizeof port) != sizeof port) port = 0;
  ::close(pipe_fds[0]);
  return pid;
}

struct CurlTimes {
  double wall = 0;      // the whole command, loading the file into memory included
  double transfer = 0;  // curl's own time_total: from connecting to the last byte answered
};

std::optional<CurlTimes> curl_times(const fs::path& file, const std::string& url) {
  // Without "Expect:" curl waits up to a second for a 100-continue answer first.
  std::string command = "curl -s -o /dev/null -w '%{time_total}' -H 'Expect:' "
                        "-H 'Content-Type: application/octet-stream' --data-binary @'" +
                        file.string() + "' '" + url + "'";
  auto start = Clock::now();
  FILE* pipe = ::popen(command.c_str(), "r");
  char output[64] = {};
  std::size_t got = pipe ? std::fread(output, 1, sizeof output - 1, pipe) : 0;
  int status = pipe ? ::pclose(pipe) : -1;
  CurlTimes times;
  times.wall = std::chrono::duration<double>(Clock::now() - start).count();
  if (status != 0 || got == 0) {
    std::fprintf(stderr, "curl failed (%d)\n", status);
    return std::nullopt;
  }
  times.transfer = std::stod(output);
  return times;
}

void write_test_file(const fs::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  std::mt19937_64 random(42);
  for (auto& c : block) c = static_cast<char>(random());
  for (std::uint64_t written = 0; written < size; written += block.size()) {
    block[0] = static_cast<char>(written >> 20);  // no two blocks alike
    out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), size - written)));
  }
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::stoull(argv[1]) : 1024;
  const int runs = argc > 2 ? std::stoi(argv[2]) : 3;
  const std::uint64_t size = mib << 20;

  fs::path dir = fs::temp_directory_path() / ("bw-upload-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path file = dir / "upload.bin";
  write_test_file(file, size);
  // The curl command loads the file into memory and refuses 1 GiB or more, so it gets a
  // file 1 MiB smaller when the upload is that large; throughputs are compared per MiB.
  const std::uint64_t curl_mib = std::min<std::uint64_t>(mib, 1023);
  fs::path curl_file = file;
  if (curl_mib != mib) {
    curl_file = dir / "curl-upload.bin";
    write_test_file(curl_file, curl_mib << 20);
  }

  int port = 0;
  pid_t server = start_server(port);
  if (server <= 0 || port <= 0) {
    std::fprintf(stderr, "could not start the local server\n");
    return 1;
  }
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  auto clean_up = [&] {
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    fs::remove_all(dir);
  };

  InlineExecutor executor;
  bw::bridge::Dispatcher dispatcher(executor);
  bw::files::HandedPaths handed;
  handed.add(file.string());
  bw::relay::register_relay_commands(dispatcher, {base, handed});
  nlohmann::json args{{"gatewayUrl", base},
                      {"accessToken", "bench"},
                      {"filePath", file.string()},
                      {"fileNameOverride", "upload.bin"},
                      {"assetKind", "video"}};
  std::string args_text = args.dump();

  std::vector<double> relay_times, curl_wall, curl_transfer;
  long worst_growth_kib = 0;
  for (int run = 0; run < runs; ++run) {
    long before_kib = status_kib("VmRSS:");
    reset_peak();
    auto start = Clock::now();
    bw::bridge::Outcome outcome = bw::fail("no answer");
    dispatcher.call("upload_asset_native", args_text, {}, [&](bw::bridge::Outcome answer) { outcome = answer; });
    relay_times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    long growth = status_kib("VmHWM:") - before_kib;
    worst_growth_kib = std::max(worst_growth_kib, growth);
    if (!outcome.ok() || outcome.value()["sizeBytes"] != size ||
        outcome.value()["body"] != "{\"received\":" + std::to_string(size) + "}") {
      std::fprintf(stderr, "upload failed: %s\n",
                   outcome.ok() ? outcome.value().dump().c_str() : outcome.error().c_str());
      clean_up();
      return 1;
    }
    auto curl = curl_times(curl_file, base + "/api/v1/assets");
    if (!curl) {
      clean_up();
      return 1;
    }
    curl_wall.push_back(curl->wall);
    curl_transfer.push_back(curl->transfer);
  }

  clean_up();

  auto rate = [](std::uint64_t size_mib, double seconds) { return static_cast<double>(size_mib) / seconds; };
  double relay = rate(mib, median(relay_times));
  double curl_whole = rate(curl_mib, median(curl_wall));
  double curl_transfer_rate = rate(curl_mib, median(curl_transfer));
  std::printf("upload of %llu MiB (curl: %llu MiB) to 127.0.0.1, %d runs (medians)\n",
              static_cast<unsigned long long>(mib), static_cast<unsigned long long>(curl_mib), runs);
  std::printf("  upload_asset_native (reads the file as it sends): %6.2f s  %5.0f MiB/s\n", median(relay_times), relay);
  std::printf("  curl --data-binary @file, whole command:          %6.2f s  %5.0f MiB/s\n", median(curl_wall),
              curl_whole);
  std::printf("  curl --data-binary @file, transfer only:          %6.2f s  %5.0f MiB/s\n", median(curl_transfer),
              curl_transfer_rate);
  std::printf("  relay / curl throughput: %.0f %% of the whole command, %.0f %% of its transfer (goal >= 80 %%)\n",
              100.0 * relay / curl_whole, 100.0 * relay / curl_transfer_rate);
  std::printf("  peak memory growth of the relay process: %.1f MiB (goal < 32 MiB)\n", worst_growth_kib / 1024.0);
  return 0;
}
