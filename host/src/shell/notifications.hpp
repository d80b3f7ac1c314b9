#pragma once
// System notifications of the application, as the command table sees them; the GTK
// backend sends them through the GApplication (shell/gtk/notifications.cpp).
#include <string>

namespace bw::shell {

struct SystemNotification {
  // Notifications with the same id replace each other.
  std::string id;
  std::string title;
  std::string body;
  // Handed back to the page when the user activates the notification ("open-work" event).
  std::string target;
};

class Notifier {
 public:
  virtual ~Notifier() = default;

  // The user has the main window in front of them: it is the active window and not minimised.
  virtual bool main_window_in_view() const = 0;
  virtual void send(const SystemNotification& notification) = 0;
};

}  // namespace bw::shell
