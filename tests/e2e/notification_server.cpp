#include "notification_server.h"

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace e2e {

namespace {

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
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusConnection* connection = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint registration = 0;
  std::thread thread;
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
      g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, nullptr, nullptr, &summary, &body, nullptr, nullptr,
                    nullptr);
      std::size_t id;
      {
        std::lock_guard lock(s->mutex);
        s->received.push_back({app, summary, body});
        id = s->received.size();
      }
      s->changed.notify_all();
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", static_cast<guint32>(id)));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "test", "test", "1", "1.2"));
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }
};

NotificationServer::NotificationServer(const std::string& bus_address, bool body_markup)
    : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.body_markup = body_markup;
  s.context = g_main_context_new();
  s.loop = g_main_loop_new(s.context, FALSE);
  g_main_context_push_thread_default(s.context);
  GError* error = nullptr;
  s.connection = g_dbus_connection_new_for_address_sync(
      bus_address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (s.connection) {
    s.node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {Impl::on_call, nullptr, nullptr, {}};
    s.registration = g_dbus_connection_register_object(s.connection, "/org/freedesktop/Notifications",
                                                       s.node->interfaces[0], &vtable, &s, nullptr, nullptr);
  }
  g_main_context_pop_thread_default(s.context);
  if (!s.connection) {
    std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    throw std::runtime_error("cannot reach the session bus: " + message);
  }
  s.thread = std::thread([&s] {
    g_main_context_push_thread_default(s.context);
    g_main_loop_run(s.loop);
    g_main_context_pop_thread_default(s.context);
  });
  GVariant* owned = g_dbus_connection_call_sync(
      s.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
      10000, nullptr, nullptr);
  if (!owned) throw std::runtime_error("cannot own org.freedesktop.Notifications");
  g_variant_unref(owned);
}

NotificationServer::~NotificationServer() {
  Impl& s = *impl_;
  if (s.registration) g_dbus_connection_unregister_object(s.connection, s.registration);
  // Quit from inside the loop: a quit before the thread has entered it would be lost.
  GSource* quit = g_idle_source_new();
  g_source_set_callback(
      quit, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; }, s.loop,
      nullptr);
  g_source_attach(quit, s.context);
  g_source_unref(quit);
  if (s.thread.joinable()) s.thread.join();
  g_dbus_connection_close_sync(s.connection, nullptr, nullptr);
  g_object_unref(s.connection);
  if (s.node) g_dbus_node_info_unref(s.node);
  g_main_loop_unref(s.loop);
  g_main_context_unref(s.context);
}

std::vector<ReceivedNotification> NotificationServer::wait(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  impl_->changed.wait_for(lock, timeout, [&] { return impl_->received.size() >= count; });
  return impl_->received;
}

}  // namespace e2e
