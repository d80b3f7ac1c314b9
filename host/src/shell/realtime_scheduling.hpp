// Which threads of this process and its children may run under a real-time scheduling policy.
#pragma once

namespace bw::shell {

// Leaves real-time scheduling to the desktop's real-time service: from here on neither this
// process nor any process it starts can put a thread under a real-time policy by itself (the
// real-time priority limit goes to 0, and a process started as root gives up the capability
// that overrides that limit, in its bounding set too, so its children cannot regain it).
//
// Why: the web engine asks for real-time priority for a few of its threads (message receipt,
// input). Through the desktop's service that priority comes with a CPU-time leash; taken
// directly, as root can, it comes with none, and such a thread spinning on an allocator lock
// whose holder it has pushed off the CPU holds that CPU, with the window's rasteriser thread
// or the main thread queued behind it, for up to half a second: the window stops drawing.
//
// Call it first thing in `main`, before any thread exists. Answers false when a step the
// process was entitled to take failed (it keeps running either way).
bool leave_realtime_to_the_desktop();

}  // namespace bw::shell
