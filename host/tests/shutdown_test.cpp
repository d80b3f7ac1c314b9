// Quitting with work in flight: the worker pool stops its transfers and is waited for before
// the objects that work uses go away, and answers still on their way are dropped.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/shutdown.hpp"
#include "relay/relay_calls.hpp"
#include "shell/gtk/glib_executor.hpp"
#include "test_support.hpp"
#include "updater/http_fetch.hpp"

namespace bw {
namespace {

namespace fs = std::filesystem;

// A peer on 127.0.0.1 that takes one connection and then stalls: without `head` it never
// reads (an upload to it stays in flight), with `head` it answers that and a first block of
// the body, then sends nothing more (a download from it stays in flight).
class StalledPeer {
 public:
  explicit StalledPeer(std::string head = {}) : head_(std::move(head)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("no listening socket");
    port_ = ntohs(address.sin_port);
    if (::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    thread_ = std::thread([this] { serve(); });
  }
  ~StalledPeer() {
    (void)!::write(stop_[1], "x", 1);
    thread_.join();
    for (int fd : {listener_, stop_[0], stop_[1], connection_})
      if (fd >= 0) ::close(fd);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  bool wait_readable(int fd) {
    pollfd fds[] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    return ::poll(fds, 2, -1) > 0 && (fds[1].revents & POLLIN) == 0;
  }
  void serve() {
    if (!wait_readable(listener_)) return;
    connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection_ < 0 || head_.empty()) return wait_for_stop();
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && wait_readable(connection_)) {
      ssize_t got = ::read(connection_, buffer, sizeof buffer);
      if (got <= 0) return;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    std::string answer = head_ + std::string(64 << 10, 'p');
    (void)!::write(connection_, answer.data(), answer.size());
    wait_for_stop();
  }
  void wait_for_stop() {
    pollfd stop{stop_[0], POLLIN, 0};
    ::poll(&stop, 1, -1);
  }

  std::string head_;
  int listener_ = -1;
  int connection_ = -1;
  int stop_[2] = {-1, -1};
  int port_ = 0;
  std::thread thread_;
};

void wait_until(const std::atomic<bool>& flag) {
  while (!flag) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST(Shutdown, TransfersInFlightStopAndAreWaitedForBeforeTheExecutorGoes) {
  testing::TempHome home;
  fs::path big = home.root() / "big.mov";
  testing::write_file(big, "");
  fs::resize_file(big, 1ull << 30);  // 1 GiB, sparse
  StalledPeer gateway;
  StalledPeer update_server("HTTP/1.1 200 OK\r\nContent-Length: 104857600\r\n\r\n");

  std::atomic<bool> uploading{false}, downloading{false};
  std::atomic<int> finished{0};
  std::string upload_error, download_error;
  bool late_answer_ran = false;
  {
    gtk::GlibExecutor executor;
    executor.run_in_background([&] {
      relay::UploadAssetRequest request{gateway.url("/api/v1/assets"), "tok", big.string(), "big.mov", "video"};
      auto upload = relay::upload_asset(request, [&](std::uint64_t sent, std::uint64_t) {
        if (sent > 0) uploading = true;
      });
      upload_error = upload ? "<ok>" : upload.error();
      // What a finished command does next: hand its answer to the main thread.
      executor.run_on_main([&] { late_answer_ran = true; });
      ++finished;
    });
    executor.run_in_background([&] {
      auto download = updater::download_to_file(update_server.url("/package.tar.gz"), home.root() / "package",
                                                [&](const updater::DownloadEvent& event) {
                                                  if (event.kind == updater::DownloadEvent::Kind::Chunk)
                                                    downloading = true;
                                                });
      download_error = download ? "<ok>" : download.error();
      ++finished;
    });
    wait_until(uploading);
    wait_until(downloading);
  }  // the executor goes, as at the end of main()

  EXPECT_EQ(finished, 2) << "work was still running when the executor was gone";
  EXPECT_NE(upload_error, "<ok>");
  EXPECT_NE(download_error, "<ok>");
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_FALSE(late_answer_ran) << "an answer arrived after shutdown";
  end_shutdown_for_tests();
}

TEST(Shutdown, WorkNotYetStartedIsDroppedAndNewWorkRefused) {
  std::atomic<bool> release{false}, started{false};
  std::atomic<int> ran{0};
  {
    gtk::GlibExecutor executor;
    // Keep every thread of the pool busy so that the next task waits in the queue.
    for (int i = 0; i < 8; ++i)
      executor.run_in_background([&] {
        started = true;
        wait_until(release);
      });
    executor.run_in_background([&] { ++ran; });
    wait_until(started);
    std::thread releaser([&] {
      while (!shutting_down()) std::this_thread::yield();
      release = true;
    });
    executor.shut_down();
    releaser.join();
    executor.run_in_background([&] { ++ran; });
  }
  EXPECT_EQ(ran, 0);
  end_shutdown_for_tests();
}

}  // namespace
}  // namespace bw
