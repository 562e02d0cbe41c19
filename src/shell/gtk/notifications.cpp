// Notifications through the desktop's notification service (org.freedesktop.Notifications
// on the session bus). Only the bus daemon is asked synchronously, whether the service runs;
// the service itself is called without waiting, so a slow service never holds the windows.
#include <cstdio>
#include <string>
#include <vector>

#include "shell/gtk/platform.h"
#include "shell/notifications.h"

namespace workers::shell::gtk {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr int kBusTimeoutMs = 1000;
constexpr int kServiceTimeoutMs = 10000;

// One notification on its way: the service's capabilities first (does it read body markup?),
// then the notification itself.
struct Pending {
  GDBusConnection* connection;
  std::string app_name;
  std::string desktop_entry;
  NotificationContent content;
  ~Pending() { g_object_unref(connection); }
};

void report(const char* what, GError* error) {
  std::fprintf(stderr, "[workers] %s: %s\n", what, error ? error->message : "unknown error");
  if (error) g_error_free(error);
}

// D-Bus strings must be valid UTF-8; anything else would be refused with the whole message.
std::string valid_utf8(const std::string& text) {
  gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

void on_notified(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) return report("a notification was not shown", error);
  g_variant_unref(reply);
}

void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  // Without an answer, escape: literal entities read better than text lost to markup.
  bool markup = true;
  if (reply) {
    markup = false;
    GVariantIter* caps = nullptr;
    const gchar* cap = nullptr;
    g_variant_get(reply, "(as)", &caps);
    while (g_variant_iter_loop(caps, "&s", &cap))
      if (g_str_equal(cap, "body-markup")) markup = true;
    g_variant_iter_free(caps);
    g_variant_unref(reply);
  } else {
    g_error_free(error);
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(pending->desktop_entry.c_str()));
  std::string title = valid_utf8(pending->content.title);
  std::string body = valid_utf8(notification_body_text(pending->content.body, markup));
  g_dbus_connection_call(pending->connection, kService, kPath, kService, "Notify",
                         g_variant_new("(susssasa{sv}i)", pending->app_name.c_str(), 0u, "", title.c_str(),
                                       body.c_str(), nullptr, &hints, -1),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kServiceTimeoutMs, nullptr, on_notified,
                         nullptr);
  delete pending;
}

// One call to the bus daemon itself.
GVariant* ask_bus(GDBusConnection* connection, const char* method, GVariant* args, const char* reply_type) {
  return g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", method, args, G_VARIANT_TYPE(reply_type),
                                     G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusTimeoutMs, nullptr, nullptr);
}

}  // namespace

class GtkNotifications final : public Notifications {
 public:
  explicit GtkNotifications(Shell& shell) : Notifications(shell) {}
  ~GtkNotifications() override {
    if (connection_) g_object_unref(connection_);
  }

 protected:
  bool available_impl() override {
    GDBusConnection* bus = connection();
    if (!bus) return false;
    if (GVariant* owned = ask_bus(bus, "NameHasOwner", g_variant_new("(s)", kService), "(b)")) {
      gboolean has_owner = FALSE;
      g_variant_get(owned, "(b)", &has_owner);
      g_variant_unref(owned);
      if (has_owner) return true;
    }
    // A service the bus starts on the first call counts too.
    bool activatable = false;
    if (GVariant* names = ask_bus(bus, "ListActivatableNames", nullptr, "(as)")) {
      GVariantIter* iter = nullptr;
      const gchar* name = nullptr;
      g_variant_get(names, "(as)", &iter);
      while (g_variant_iter_loop(iter, "&s", &name))
        if (g_str_equal(name, kService)) activatable = true;
      g_variant_iter_free(iter);
      g_variant_unref(names);
    }
    return activatable;
  }

  Status show_impl(NotificationContent content) override {
    GDBusConnection* bus = connection();
    if (!bus) return fail("notifications are not available: the session bus cannot be reached");
    auto* pending = new Pending{G_DBUS_CONNECTION(g_object_ref(bus)), shell().context().product_name,
                                shell().context().identifier, std::move(content)};
    g_dbus_connection_call(bus, kService, kPath, kService, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                           G_DBUS_CALL_FLAGS_NONE, kServiceTimeoutMs, nullptr, on_capabilities, pending);
    return {};
  }

 private:
  // The session bus, reached once; none when it cannot be (asked again next time).
  GDBusConnection* connection() {
    if (!connection_) {
      GError* error = nullptr;
      connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
      if (!connection_) report("the session bus cannot be reached", error);
    }
    return connection_;
  }

  GDBusConnection* connection_ = nullptr;
};

WORKERS_FACILITY("gtk", Notifications, GtkNotifications);

}  // namespace workers::shell::gtk
