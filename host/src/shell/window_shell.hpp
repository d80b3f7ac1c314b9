#pragma once
// The window shell as the command table sees it; the GTK backend lives in shell/gtk/.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace bw::shell {

inline constexpr const char kMainWindowLabel[] = "main";

struct WindowOptions {
  std::string label;
  std::string url;
  std::string title;
  int width = 800;
  int height = 600;
  bool center = false;
  bool resizable = true;
  bool focus = true;
};

struct WindowSize {
  int width = 0;
  int height = 0;
};

class WindowShell {
 public:
  virtual ~WindowShell() = default;

  virtual bool has_window(const std::string& label) const = 0;
  // Starts creating a window; the page learns the outcome from the "window-created"
  // or "window-error" notification.
  virtual void create_window(const WindowOptions& options) = 0;
  virtual std::optional<bool> is_maximized(const std::string& label) const = 0;
  virtual std::optional<WindowSize> inner_size(const std::string& label) const = 0;
  virtual std::optional<std::string> title(const std::string& label) const = 0;

  // Native -> page notifications of the main window.
  virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;

  virtual void exit(int code) = 0;
  virtual Result<void> relaunch() = 0;
};

}  // namespace bw::shell
