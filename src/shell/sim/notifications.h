// Simulated notification service: whether one runs, whether it reads body markup, and what
// it was sent.
#pragma once

#include <vector>

#include "shell/notifications.h"
#include "shell/sim/sim_shell.h"

namespace workers::shell::sim {

class SimNotifications final : public Notifications {
 public:
  explicit SimNotifications(Shell& shell) : Notifications(shell) {}

  void set_service(bool running, bool reads_markup = true) {
    running_ = running;
    reads_markup_ = reads_markup;
  }
  // As the service received them (the body as sent, escaped or not).
  std::vector<NotificationContent> received() const { return received_; }

 protected:
  bool available_impl() override { return running_; }
  Status show_impl(NotificationContent content) override;

 private:
  bool running_ = true;
  bool reads_markup_ = true;
  std::vector<NotificationContent> received_;
};

inline SimNotifications& notifications(SimShell& sim) {
  return static_cast<SimNotifications&>(shell::notifications(sim));
}

}  // namespace workers::shell::sim
