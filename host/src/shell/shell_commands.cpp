/*
 * Registers the window and process operations on the dispatcher, each as a synchronous handler. A
 * handler returns the first argument failure it meets, before it touches the window shell. Queries
 * answer directly, while creating a window answers null, even for a refused address, and leaves
 * the outcome to an event. The handlers hold the shell by reference, so it must live as long as
 * they can be called.
 */
#include "shell/shell_commands.hpp"

#include <array>
#include <string_view>

#include "shell/payment_page.hpp"

namespace bw::shell {

using bridge::Args;
using bridge::Outcome;
using nlohmann::json;

namespace {

// Adding a name here registers a handler that refuses it; an operation that gains a real handler
// has to leave this list, or its name is registered twice.
constexpr std::array kRefusedOperations = {
    "window.close",           "window.destroy",       "window.hide",           "window.show",
    "window.set_position",    "window.set_size",      "window.set_min_size",   "window.set_max_size",
    "window.set_focus",       "window.set_title",     "window.minimize",       "window.unminimize",
    "window.maximize",        "window.unmaximize",    "window.set_fullscreen", "window.set_always_on_top",
    "window.set_decorations", "window.set_resizable", "window.center",         "window.start_dragging",
    "webview.navigate",       "webview.close",        "webview.set_zoom",      "process.spawn",
};

// The limit of 128 counts bytes, and the ranges are ASCII only, so the bytes of a letter such as
// `é` in UTF-8 are rejected whatever the locale.
bool valid_label(std::string_view label) {
  if (label.empty() || label.size() > 128) return false;
  for (char c : label) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '/' || c == ':';
    if (!ok) return false;
  }
  return true;
}

bool web_address(std::string_view url) { return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0; }

Result<std::string> window_label(const Args& args) {
  auto label = args.text("label");
  if (!label) return label;
  if (!valid_label(*label)) return args.invalid("label", "window labels use letters, digits and - / : _ only");
  return label;
}

json size_json(const WindowSize& size) { return json{{"width", size.width}, {"height", size.height}}; }

}  // namespace

void register_shell_operations(bridge::Dispatcher& dispatcher, WindowShell& shell) {
  dispatcher.add_sync("window.create", [&shell](const Args& args) -> Outcome {
    auto label = window_label(args);
    if (!label) return label.failure();
    auto url = args.text("url");
    if (!url) return url.failure();
    auto title = args.optional_text("title");
    if (!title) return title.failure();
    // The upper bound keeps the later casts to int in range; an absent size becomes 800 by 600.
    auto width = args.optional_integer("width", 1, 16384);
    if (!width) return width.failure();
    auto height = args.optional_integer("height", 1, 16384);
    if (!height) return height.failure();
    auto center = args.optional_flag("center", false);
    if (!center) return center.failure();
    auto resizable = args.optional_flag("resizable", true);
    if (!resizable) return resizable.failure();
    auto focus = args.optional_flag("focus", true);
    if (!focus) return focus.failure();
    WindowOptions options{*label,
                          *url,
                          title->value_or(""),
                          static_cast<int>(width->value_or(800)),
                          static_cast<int>(height->value_or(600)),
                          *center,
                          *resizable,
                          *focus};
    // The outcome always arrives as a notification, as the page waits for one.
    if (options.label == kMainWindowLabel || shell.has_window(options.label)) {
      // Tested before the address, so a taken label is what gets reported when both are wrong. The
      // main window's label counts as taken without asking the shell.
      shell.emit("window-error", json{{"label", options.label},
                                      {"error", "a window with label `" + options.label + "` already exists"}});
    } else if (!web_address(options.url)) {
      // This test has to stay beside the next one: `about:blank` stops here, although the payment
      // page rule alone would let it through.
      shell.emit("window-error",
                 json{{"label", options.label}, {"error", "windows may only show http or https addresses"}});
    } else if (!payment_window_may_load(options.url)) {
      shell.emit("window-error",
                 json{{"label", options.label},
                      {"error", "windows may only show https addresses (plain http only for localhost, 127.0.0.0/8 "
                                "and ::1)"}});
    } else {
      shell.create_window(options);
    }
    return json(nullptr);
  });

  dispatcher.add_sync("window.find", [&shell](const Args& args) -> Outcome {
    // The naming rule is not applied here: the label is only looked up, and an unknown one answers
    // null where the queries below fail.
    auto label = args.text("label");
    if (!label) return label.failure();
    if (!shell.has_window(*label)) return json(nullptr);
    return json{{"label", *label}};
  });

  dispatcher.add_sync("window.is_maximized", [&shell](const Args& args) -> Outcome {
    auto label = args.text("label");
    if (!label) return label.failure();
    auto maximized = shell.is_maximized(*label);
    // An empty optional means there is no such window, and is kept apart from a valid `false`.
    if (!maximized) return fail("window not found: " + *label);
    return json(*maximized);
  });

  dispatcher.add_sync("window.inner_size", [&shell](const Args& args) -> Outcome {
    auto label = args.text("label");
    if (!label) return label.failure();
    auto size = shell.inner_size(*label);
    if (!size) return fail("window not found: " + *label);
    return size_json(*size);
  });

  dispatcher.add_sync("window.title", [&shell](const Args& args) -> Outcome {
    auto label = args.text("label");
    if (!label) return label.failure();
    auto title = shell.title(*label);
    if (!title) return fail("window not found: " + *label);
    return json(*title);
  });

  dispatcher.add_sync("process.exit", [&shell](const Args& args) -> Outcome {
    // The bounds are those of a 32-bit int, so the cast below loses nothing; an absent code exits
    // with 0.
    auto code = args.optional_integer("code", -2147483648LL, 2147483647LL);
    if (!code) return code.failure();
    shell.exit(static_cast<int>(code->value_or(0)));
    return json(nullptr);
  });

  dispatcher.add_sync("process.relaunch", [&shell](const Args&) -> Outcome {
    auto started = shell.relaunch();
    if (!started) return started.failure();
    return json(nullptr);
  });

  for (const char* name : kRefusedOperations) {
    // Each handler captures its own copy, because this string ends with the loop turn while the
    // handler is called later.
    std::string operation = name;
    dispatcher.add_sync(operation, [operation](const Args&) -> Outcome {
      return fail("shell operation `" + operation + "` is not allowed: the main window's permissions do not grant it");
    });
  }
}

}  // namespace bw::shell
