// brushwell-gateway-sim: the gateway's HTTP API on this machine, for development and tests.
#include <csignal>
#include <cstdio>
#include <iostream>

#include "config.hpp"
#include "server.hpp"

int main(int argc, char** argv) {
  auto parsed = bw::gateway_sim::parse_command_line(argc, argv);
  if (parsed.show_help) {
    std::cout << bw::gateway_sim::usage_text();
    return 0;
  }
  if (!parsed.ok) {
    std::cerr << "brushwell-gateway-sim: " << parsed.error << "\n" << bw::gateway_sim::usage_text();
    return 2;
  }

  // Block the stop signals in every thread; the main thread waits for them below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  bw::gateway_sim::Simulator simulator(parsed.config);
  std::string error;
  if (!simulator.start(error)) {
    std::cerr << "brushwell-gateway-sim: " << error << "\n";
    return 1;
  }
  std::printf("listening on %s\n", simulator.base_url().c_str());
  std::fflush(stdout);

  int received = 0;
  sigwait(&stop_signals, &received);
  simulator.stop();
  return 0;
}
