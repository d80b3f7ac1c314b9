// Key to frame on one clock: types a text into the focused box of an X window with real key
// events (XTest, as xdotool sends them) and watches the window's damage (each frame its host
// puts on the display). Every send time and every frame's arrival are read from this
// process's monotonic clock, so no two clocks are ever compared.
//
// A frame is credited to a key only when it shows that key: the box's pixels are read at each
// frame and matched against the box as it looked after each key of a slow pass typed first
// (one key every 150 ms, so every state gets a frame of its own). A frame still in flight when
// a key is sent therefore never counts for it. The slow pass's text is then cleared (Control+A,
// BackSpace) and the same text typed at the given pace: key i within [i, i + 1/2) of its
// period, at a point of its own, so that a pace that divides the display's rate (30 keys a
// second at 60 Hz) does not meet every frame at the same phase, as a person's keys do not;
// the half periods are spread evenly over the keys in a fixed shuffled order.
//
//   build/bench/key_paint WINDOW_ID TEXT KEYS_PER_SECOND X Y WIDTH HEIGHT
// X, Y, WIDTH and HEIGHT are the box on the screen. TEXT holds letters and digits only (each is
// its own key, no modifier). Prints one JSON line:
//   {"quiet": frames in a quiet second before typing, "frames": frames of the paced pass,
//    "unmatched": of them, those whose box matched no state, "timed": keys whose box state is
//    like no other's, "longest_read_ms": the longest read of the box's pixels,
//    "keys": [[sent_ms, first frame showing it (ms) | null], ...]}
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "monotonic_ms.hpp"

namespace {

constexpr int kMaxReadWidth = 480;
constexpr int kMaxReadHeight = 80;

struct Probe {
  Display* display = nullptr;
  Window root = 0;
  int damage_event = 0;
  int x = 0, y = 0, width = 0, height = 0;

  mutable double longest_read = 0;

  /** FNV-1a of the box's pixels as the display holds them now. */
  uint64_t box() const {
    const double started = monotonic_ms();
    XImage* image = XGetImage(display, root, x, y, width, height, AllPlanes, ZPixmap);
    uint64_t hash = 1469598103934665603ULL;
    if (image == nullptr) return 0;
    const int row_bytes = width * image->bits_per_pixel / 8;
    for (int row = 0; row < height; ++row) {
      const auto* bytes =
          reinterpret_cast<const unsigned char*>(image->data + static_cast<ptrdiff_t>(row) * image->bytes_per_line);
      for (int i = 0; i < row_bytes; ++i) hash = (hash ^ bytes[i]) * 1099511628211ULL;
    }
    XDestroyImage(image);
    longest_read = std::max(longest_read, monotonic_ms() - started);
    return hash;
  }

  /** Reads what has arrived, or waits for it until `deadline`; each frame is stamped, then its box read. */
  void pump(double deadline, std::vector<std::pair<double, uint64_t>>* frames) const {
    for (;;) {
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != damage_event + XDamageNotify || frames == nullptr) continue;
        const double at = monotonic_ms();
        frames->emplace_back(at, box());
      }
      const double left = deadline - monotonic_ms();
      if (left <= 0) return;
      pollfd fd{ConnectionNumber(display), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(left) + 1);
    }
  }

  void press(KeyCode code) const {
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XFlush(display);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 8) {
    std::fprintf(stderr, "usage: %s WINDOW_ID TEXT KEYS_PER_SECOND X Y WIDTH HEIGHT\n", argv[0]);
    return 2;
  }
  const Window window = std::strtoul(argv[1], nullptr, 0);
  const std::string text = argv[2];
  const double per_second = std::atof(argv[3]);
  Probe probe;
  probe.x = std::atoi(argv[4]);
  probe.y = std::atoi(argv[5]);
  // Reading pixels holds the display server (one thread) from serving the window being
  // timed, so only the box's first lines are read, the same few for a wide box and a narrow
  // one: the text typed must show within them.
  probe.width = std::min(std::atoi(argv[6]), kMaxReadWidth);
  probe.height = std::min(std::atoi(argv[7]), kMaxReadHeight);
  if (window == 0 || per_second <= 0 || probe.width <= 0 || probe.height <= 0 || text.empty()) {
    std::fprintf(stderr, "key_paint: a window id, a text, a positive pace and a box are needed\n");
    return 2;
  }
  probe.display = XOpenDisplay(nullptr);
  if (probe.display == nullptr) {
    std::fprintf(stderr, "key_paint: cannot open the display\n");
    return 1;
  }
  Display* display = probe.display;
  probe.root = DefaultRootWindow(display);
  int damage_error = 0;
  int xtest[4];
  if (!XDamageQueryExtension(display, &probe.damage_event, &damage_error) ||
      !XTestQueryExtension(display, &xtest[0], &xtest[1], &xtest[2], &xtest[3])) {
    std::fprintf(stderr, "key_paint: the display lacks DAMAGE or XTEST\n");
    return 1;
  }
  std::vector<KeyCode> codes;
  for (char c : text) {
    const char name[2] = {c, 0};
    const KeySym sym = XStringToKeysym(name);
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
    if (code == 0) {
      std::fprintf(stderr, "key_paint: no key for '%c'\n", c);
      return 2;
    }
    codes.push_back(code);
  }
  const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
  const KeyCode letter_a = XKeysymToKeycode(display, XK_a);
  const KeyCode backspace = XKeysymToKeycode(display, XK_BackSpace);

  XDamageCreate(display, window, XDamageReportRawRectangles);
  XSync(display, False);

  // A quiet second: what the window draws with nobody typing (the caret's blink).
  std::vector<std::pair<double, uint64_t>> quiet;
  probe.pump(monotonic_ms() + 1000.0, &quiet);

  // The slow pass: the box after each key.
  std::vector<uint64_t> states;
  for (KeyCode code : codes) {
    probe.press(code);
    probe.pump(monotonic_ms() + 150.0, nullptr);
    states.push_back(probe.box());
  }
  XTestFakeKeyEvent(display, control, True, CurrentTime);
  probe.press(letter_a);
  XTestFakeKeyEvent(display, control, False, CurrentTime);
  probe.press(backspace);
  probe.pump(monotonic_ms() + 400.0, nullptr);

  // The paced pass.
  const double gap = 1000.0 / per_second;
  std::vector<size_t> phase(codes.size());
  std::iota(phase.begin(), phase.end(), size_t{0});
  std::shuffle(phase.begin(), phase.end(), std::mt19937(20270105));
  const double start = monotonic_ms();
  std::vector<double> sent;
  std::vector<std::pair<double, uint64_t>> frames;
  for (size_t i = 0; i < codes.size(); ++i) {
    const double offset = (static_cast<double>(phase[i]) + 0.5) / static_cast<double>(codes.size()) * gap / 2.0;
    probe.pump(start + static_cast<double>(i) * gap + offset, &frames);
    sent.push_back(monotonic_ms());
    probe.press(codes[i]);
  }
  probe.pump(monotonic_ms() + 1000.0, &frames);

  // Each frame shows the text up to some key; a key is painted by the first frame showing it
  // or a later one. A box can look the same after several keys (a full password box shifts
  // its dots): such a frame vouches only for the earliest of them, and keys whose box looks
  // like another key's are not timed at all.
  std::vector<double> painted(codes.size(), -1.0);
  size_t unmatched = 0;
  for (const auto& [at, hash] : frames) {
    size_t shown = states.size();
    for (size_t k = 0; k < states.size() && shown == states.size(); ++k) {
      if (states[k] == hash) shown = k;
    }
    if (shown == states.size()) {
      ++unmatched;
      continue;
    }
    for (size_t k = 0; k <= shown; ++k) {
      if (painted[k] < 0 && at > sent[k]) painted[k] = at;
    }
  }
  std::multiset<uint64_t> seen(states.begin(), states.end());
  size_t timed = 0;
  for (size_t k = 0; k < states.size(); ++k) {
    if (seen.count(states[k]) > 1) {
      painted[k] = -1.0;
    } else {
      ++timed;
    }
  }
  std::printf("{\"quiet\":%zu,\"frames\":%zu,\"unmatched\":%zu,\"timed\":%zu,\"longest_read_ms\":%.2f,\"keys\":[",
              quiet.size(), frames.size(), unmatched, timed, probe.longest_read);
  for (size_t i = 0; i < sent.size(); ++i) {
    if (i > 0) std::printf(",");
    if (painted[i] >= 0) {
      std::printf("[%.3f,%.3f]", sent[i], painted[i]);
    } else {
      std::printf("[%.3f,null]", sent[i]);
    }
  }
  std::printf("]}\n");
  XCloseDisplay(display);
  return 0;
}
