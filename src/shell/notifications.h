// Desktop notifications: the desktop's notification service shows them. Carries the
// "notification" namespace. There is no per-program permission on this desktop: notifying
// is allowed whenever a notification service runs, and denied when none does.
#pragma once

#include <string>

#include "shell/facility.h"

namespace workers::shell {

struct NotificationContent {
  std::string title;  // plain text
  std::string body;   // plain text
};

// `text` as the service must be sent it to show it as written: a service that reads markup
// in the body would otherwise take "<b>" or "&amp;" as formatting.
std::string notification_body_text(const std::string& text, bool service_reads_markup);

class Notifications : public Facility {
 public:
  // Whether a notification service runs (or is started on demand) on the session bus.
  bool available();
  // Hands the notification to the service; it shows it on its own time. Fails at once when
  // no service runs.
  Status show(NotificationContent content);

 protected:
  explicit Notifications(Shell& shell);
  // Each runs on the main thread.
  virtual bool available_impl() = 0;
  virtual Status show_impl(NotificationContent content) = 0;
};

inline Notifications& notifications(Shell& shell) { return shell.facility<Notifications>(); }

}  // namespace workers::shell
