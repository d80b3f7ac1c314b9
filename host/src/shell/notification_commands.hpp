#pragma once
// Finish notifications: the switch kept in the preferences and the notification itself.
#include <string>

#include "bridge/dispatcher.hpp"
#include "shell/notifications.hpp"

namespace bw::shell {

struct NotificationCommandContext {
  std::string app_id;
  Notifier& notifier;
};

void register_notification_commands(bridge::Dispatcher& dispatcher, NotificationCommandContext& context);

}  // namespace bw::shell
