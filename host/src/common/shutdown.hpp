#pragma once
// Whether the application is ending. Work still running on the worker pool stops at its next
// check instead of finishing (a transfer gives up, its answer is dropped), so the process can
// wait for it before the objects it uses go away.

namespace bw {

void begin_shutdown();
bool shutting_down();

// Tests run several executors in one process; a real process never leaves shutdown.
void end_shutdown_for_tests();

}  // namespace bw
