// A desktop's notification service (org.freedesktop.Notifications) on a test's session bus:
// it records what it is sent, and says whether it reads markup in the body.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace gtk_test {
class BusObject;
}

namespace e2e {

struct ReceivedNotification {
  std::string app_name;
  std::string summary;
  std::string body;
};

class NotificationServer {
 public:
  NotificationServer(const std::string& bus_address, bool body_markup);
  ~NotificationServer();
  NotificationServer(const NotificationServer&) = delete;
  NotificationServer& operator=(const NotificationServer&) = delete;

  // Waits until `count` notifications have arrived; answers them all.
  std::vector<ReceivedNotification> wait(std::size_t count, std::chrono::milliseconds timeout);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<gtk_test::BusObject> object_;
};

}  // namespace e2e
