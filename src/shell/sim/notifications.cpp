/*
 * Logs each notification by title, then keeps the title with the body that notification_body_text
 * gives for the service's markup setting.
 */
#include "shell/sim/notifications.h"

namespace workers::shell::sim {

WORKERS_FACILITY("sim", Notifications, SimNotifications);

Status SimNotifications::show_impl(NotificationContent content) {
  if (auto s = static_cast<SimShell&>(shell()).record("notify", content.title); !s.ok()) return s;
  received_.push_back({content.title, notification_body_text(content.body, reads_markup_)});
  return {};
}

}  // namespace workers::shell::sim
