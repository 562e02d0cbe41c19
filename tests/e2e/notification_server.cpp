/*
 * Serves the desktop notification interface on a test's session bus, with Impl::on_call as the
 * only method handler. Each Notify call is added to a shared list under a mutex, and waiters are
 * then woken. wait() blocks on that condition until enough notifications have arrived or the
 * timeout passes. GetCapabilities adds body-markup only when the constructor asked for it. The
 * destructor drops the bus object before Impl, so no call can reach freed records.
 */
#include "notification_server.h"

#include <condition_variable>
#include <mutex>

#include "bus_object.h"

namespace e2e {

namespace {

// Notify takes eight arguments and returns a uint32 id; the format string in on_call must match
// these types in order.
constexpr const char* kXml = R"XML(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
  </interface>
</node>)XML";

}  // namespace

struct NotificationServer::Impl {
  bool body_markup = false;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<ReceivedNotification> received;

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* s = static_cast<Impl*>(data);
    const std::string name = method;
    if (name == "GetCapabilities") {
      GVariantBuilder caps;
      g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
      g_variant_builder_add(&caps, "s", "body");
      if (s->body_markup) g_variant_builder_add(&caps, "s", "body-markup");
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
    } else if (name == "Notify") {
      const gchar *app = nullptr, *summary = nullptr, *body = nullptr;
      // Only the app name, summary and body are read; null targets skip the other arguments. The
      // borrowed strings are copied into std::string when the record is built.
      g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, nullptr, nullptr, &summary, &body, nullptr, nullptr,
                    nullptr);
      std::size_t id;
      {
        std::lock_guard lock(s->mutex);
        s->received.push_back({app, summary, body});
        // The id is the list's new length, so the first notification gets 1.
        id = s->received.size();
      }
      // Called after the lock is released, so a woken wait() can take the mutex at once.
      s->changed.notify_all();
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", static_cast<guint32>(id)));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "test", "test", "1", "1.2"));
    } else {
      // CloseNotification and any unknown method get an empty reply.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }
};

NotificationServer::NotificationServer(const std::string& bus_address, bool body_markup)
    : impl_(std::make_unique<Impl>()) {
  impl_->body_markup = body_markup;
  // Static, so the table outlives the registration.
  static const GDBusInterfaceVTable vtable = {Impl::on_call, nullptr, nullptr, {}};
  object_ = std::make_unique<gtk_test::BusObject>(bus_address, kXml, "/org/freedesktop/Notifications", vtable, impl_.get(),
                                        "org.freedesktop.Notifications");
}

// The object goes first: no call may reach the records after they are gone.
NotificationServer::~NotificationServer() { object_.reset(); }

std::vector<ReceivedNotification> NotificationServer::wait(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  // Returns whatever has arrived when the timeout ends, which may be fewer than count, so callers
  // check the size.
  impl_->changed.wait_for(lock, timeout, [&] { return impl_->received.size() >= count; });
  return impl_->received;
}

}  // namespace e2e
