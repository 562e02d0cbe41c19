// A D-Bus object of a test's own, served on a private connection to a given bus by a thread
// of its own, under a well-known name: what a desktop service (a notification daemon, a
// panel's tray host) looks like to the program.
#pragma once

#include <gio/gio.h>

#include <string>
#include <thread>

namespace gtk_test {

class BusObject {
 public:
  // Registers the first interface of `xml` at `path` with `vtable` (its calls get `data`),
  // then owns `name`. Throws when the bus cannot be reached or the name not owned.
  BusObject(const std::string& bus_address, const char* xml, const char* path, const GDBusInterfaceVTable& vtable,
            void* data, const char* name);
  ~BusObject();
  BusObject(const BusObject&) = delete;
  BusObject& operator=(const BusObject&) = delete;

  GDBusConnection* connection() const { return connection_; }

 private:
  void stop();

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint registration_ = 0;
  std::thread thread_;
};

}  // namespace gtk_test
