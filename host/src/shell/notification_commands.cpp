#include "shell/notification_commands.hpp"

#include "state/preferences.hpp"

namespace bw::shell {

using bridge::Args;
using bridge::Outcome;
using nlohmann::json;

void register_notification_commands(bridge::Dispatcher& dispatcher, NotificationCommandContext& context) {
  dispatcher.add_sync("get_finish_notifications", [&context](const Args&) -> Outcome {
    auto preferences = state::load_preferences(context.app_id);
    if (!preferences) return preferences.failure();
    return json(preferences->finish_notifications_on());
  });

  dispatcher.add_sync("set_finish_notifications", [&context](const Args& args) -> Outcome {
    auto enabled = args.flag("enabled");
    if (!enabled) return enabled.failure();
    auto preferences = state::load_preferences(context.app_id);
    if (!preferences) return preferences.failure();
    preferences->finish_notifications = *enabled;
    auto saved = state::save_preferences(context.app_id, *preferences);
    if (!saved) return saved.failure();
    return json(nullptr);
  });

  // Answers whether the notification was shown. The window's state is judged here, at the
  // moment of sending, so a window the user returned to meanwhile is never notified about.
  dispatcher.add_sync("show_finish_notification", [&context](const Args& args) -> Outcome {
    auto id = args.text("id");
    if (!id) return id.failure();
    auto title = args.text("title");
    if (!title) return title.failure();
    auto body = args.text("body");
    if (!body) return body.failure();
    auto target = args.optional_text("target");
    if (!target) return target.failure();
    if (id->empty() || title->empty()) return args.invalid(id->empty() ? "id" : "title", "must not be empty");
    // A damaged preferences file is reported by the commands that show it; here it reads as
    // the switch's default, on.
    auto preferences = state::load_preferences(context.app_id);
    if (preferences && !preferences->finish_notifications_on()) return json(false);
    if (context.notifier.main_window_in_view()) return json(false);
    context.notifier.send(SystemNotification{*id, *title, *body, target->value_or("")});
    return json(true);
  });
}

}  // namespace bw::shell
