/*
 * Decides at random whether a request should fail, and can break the TCP connection under a
 * request. The HTTP request exposes only port numbers here, so the socket is looked up among the
 * process's own descriptors through /proc, which ties this to Linux.
 */
#include "fault_injection.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <string>

#include "security.hpp"

namespace bw::gateway_sim {

namespace {

bool chance(double rate) {
  if (rate <= 0) return false;
  if (rate >= 1) return true;
  // A rate of 0.25 becomes a threshold of 250000 in a million. Rates of 0 and 1 are settled above
  // without a draw.
  return random_below(1000000) < static_cast<uint32_t>(rate * 1000000);
}

int port_of(const sockaddr_storage& addr) {
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
  return -1;
}

}  // namespace

Fault draw_fault(const Config& config) {
  // Drops are drawn first, so errors apply to the remainder: with drop 0.2 and error 0.5, about
  // 0.8 * 0.5 = 0.4 of requests get an error.
  if (chance(config.drop_rate)) return Fault::Drop;
  if (chance(config.error_rate)) return Fault::ServerError;
  return Fault::None;
}

int injected_error_status() {
  static const int statuses[] = {500, 502, 503};
  return statuses[random_below(3)];
}

bool drop_connection(const httplib::Request& req) {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return false;
  bool dropped = false;
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    // Skips "." and "..", which are not descriptor numbers.
    if (end == entry->d_name || *end != '\0') continue;
    sockaddr_storage local{}, peer{};
    socklen_t local_len = sizeof local, peer_len = sizeof peer;
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &local_len) != 0) continue;
    if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) continue;
    // The listening socket has no peer and was skipped above. Comparing local with local and peer
    // with peer matters if the client runs in this process, as its end has the two ports swapped.
    if (port_of(local) != req.local_port || port_of(peer) != req.remote_port) continue;
    // Reset rather than close gracefully: the client sees the connection die mid-request.
    linger hard{1, 0};
    setsockopt(static_cast<int>(fd), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    // Shuts down without closing, because the descriptor still belongs to the server; closing it
    // here could let its number be reused underneath.
    shutdown(static_cast<int>(fd), SHUT_RDWR);
    dropped = true;
    break;
  }
  closedir(dir);
  return dropped;
}

}  // namespace bw::gateway_sim
