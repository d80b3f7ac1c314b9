// The frames a start puts on the display, on one clock: watches the damage of every window
// made on the screen (each frame its program puts on the display) from before a program is
// spawned until this process's standard input closes, and samples the screen's pixels at each frame. Once the input
// closes, the screen as it stands then (the settled screen) is sampled too, and every frame is
// scored by how much of its sample differs from the settled one. The caller picks the first
// frame that shows the settled screen; the times are this process's monotonic clock, the
// clock Node's `process.hrtime` reads.
//
//   build/bench/first_frame < pipe        (close the pipe to finish)
// Prints one JSON line once it is ready to watch, {"ready": ms}, and at the end:
//   {"frames": [[ms, fraction of the sample that differs from the settled screen], ...],
//    "longest_read_ms": the longest sample read, "rows": rows read per sample}
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "monotonic_ms.hpp"

namespace {

// Rows spread over the screen, each read whole: a few kilobytes a frame, so the display server
// (one thread, which also serves the windows being timed) is held only briefly per frame.
constexpr int kRows = 24;

struct ScreenSampler {
  Display* display = nullptr;
  Window root = 0;
  int width = 0, height = 0;
  double longest_read = 0;

  /** The sampled rows' pixels, 32 bits each, the display's byte order. */
  std::vector<uint32_t> sample() {
    const double started = monotonic_ms();
    std::vector<uint32_t> out;
    out.reserve(static_cast<size_t>(kRows) * static_cast<size_t>(width));
    for (int i = 0; i < kRows; ++i) {
      const int y = (height * (2 * i + 1)) / (2 * kRows);
      XImage* image = XGetImage(display, root, 0, y, width, 1, AllPlanes, ZPixmap);
      for (int x = 0; x < width; ++x) out.push_back(image ? static_cast<uint32_t>(XGetPixel(image, x, 0)) : 0U);
      if (image) XDestroyImage(image);
    }
    longest_read = std::max(longest_read, monotonic_ms() - started);
    return out;
  }
};

// A window can go before its damage is asked for or read; that is no failure of the watch.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

/**
 * Damage watches for `window` and everything inside it, now and later: a program may draw
 * into a child window (a GL surface), made before its parent's creation was seen here.
 */
void watch(Display* display, Window window) {
  XSelectInput(display, window, SubstructureNotifyMask);
  XDamageCreate(display, window, XDamageReportNonEmpty);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return;
  for (unsigned int i = 0; i < count; ++i) watch(display, children[i]);
  if (children) XFree(children);
}

double differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  size_t n = std::min(a.size(), b.size()), differ = 0;
  for (size_t i = 0; i < n; ++i) differ += a[i] != b[i] ? 1 : 0;
  return n == 0 ? 1.0 : static_cast<double>(differ) / static_cast<double>(n);
}

}  // namespace

int main() {
  ScreenSampler screen;
  screen.display = XOpenDisplay(nullptr);
  if (screen.display == nullptr) {
    std::fprintf(stderr, "first_frame: cannot open the display\n");
    return 1;
  }
  Display* display = screen.display;
  screen.root = DefaultRootWindow(display);
  screen.width = DisplayWidth(display, DefaultScreen(display));
  screen.height = DisplayHeight(display, DefaultScreen(display));
  int damage_event = 0, damage_error = 0;
  if (!XDamageQueryExtension(display, &damage_event, &damage_error)) {
    std::fprintf(stderr, "first_frame: the display lacks DAMAGE\n");
    return 1;
  }
  XSetErrorHandler(ignore_errors);
  // The root's damage covers windows being mapped, not what is drawn in them later: each
  // window made on the screen, at the top level or inside another, gets a damage watch of
  // its own as it is created (a reparenting window manager moves a top-level window into its
  // frame afterwards; the watch goes with it).
  XSelectInput(display, screen.root, SubstructureNotifyMask);
  XDamageCreate(display, screen.root, XDamageReportNonEmpty);
  XSync(display, False);
  std::printf("{\"ready\":%.3f}\n", monotonic_ms());
  std::fflush(stdout);

  std::vector<std::pair<double, std::vector<uint32_t>>> frames;
  for (;;) {
    bool damaged = false;
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == CreateNotify) {
        watch(display, event.xcreatewindow.window);
        continue;
      }
      if (event.type != damage_event + XDamageNotify) continue;
      // Taken back at once so that the window's next frame reports again.
      XDamageSubtract(display, reinterpret_cast<XDamageNotifyEvent*>(&event)->damage, None, None);
      damaged = true;
    }
    if (damaged) {
      // Stamped on arrival, then sampled.
      const double at = monotonic_ms();
      frames.emplace_back(at, screen.sample());
    }
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    poll(fds, 2, -1);
    if (fds[1].revents != 0) {
      char buffer[256];
      if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
    }
  }

  const std::vector<uint32_t> settled = screen.sample();
  std::printf("{\"rows\":%d,\"longest_read_ms\":%.2f,\"frames\":[", kRows, screen.longest_read);
  for (size_t i = 0; i < frames.size(); ++i) {
    std::printf("%s[%.3f,%.5f]", i ? "," : "", frames[i].first, differing(frames[i].second, settled));
  }
  std::printf("]}\n");
  XCloseDisplay(display);
  return 0;
}
