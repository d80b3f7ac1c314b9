/*
 * Keeps one process-wide atomic flag that threads may read while another sets it.
 */
#include "common/shutdown.hpp"

#include <atomic>

namespace bw {

namespace {
std::atomic<bool> ending{false};
}

void begin_shutdown() { ending.store(true); }
bool shutting_down() { return ending.load(); }
void end_shutdown_for_tests() { ending.store(false); }

}  // namespace bw
