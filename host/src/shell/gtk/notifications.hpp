#pragma once
// Notifications through the GApplication: GLib hands them to the desktop's notification
// service (or the portal), and an activated notification calls the application's
// "open-work" action, which raises the main window and tells the page what to open.
#include "shell/gtk/gtk_app.hpp"
#include "shell/notifications.hpp"

namespace bw::gtk {

inline constexpr const char kOpenWorkAction[] = "open-work";
inline constexpr const char kOpenWorkEvent[] = "open-work";

class GtkNotifier final : public shell::Notifier {
 public:
  // Installs the action; the application must outlive the notifier.
  explicit GtkNotifier(GtkApp& app);

  bool main_window_in_view() const override;
  void send(const shell::SystemNotification& notification) override;

 private:
  static void on_open_work(GSimpleAction* action, GVariant* target, gpointer self);

  GtkApp& app_;
};

}  // namespace bw::gtk
