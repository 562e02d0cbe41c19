#include "shell/gtk/status_notifier.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace workers::shell::gtk {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// A watcher answers at once; one that does not within this long is taken as absent.
constexpr int kWatcherTimeoutMs = 10000;
// A panel may take the watcher's name a moment before it serves the watcher's object, and
// then refuses an item that registers at once: the item tries again after 0.1, 0.2, 0.4, 0.8
// and 1.6 seconds.
constexpr guint kFirstRetryMs = 100;
constexpr int kRetries = 5;
constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
// Names that lose their owner, and no others: the bus sends nothing for the many that come.
constexpr const char* kNamesGoneRule =
    "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',member='NameOwnerChanged',"
    "path='/org/freedesktop/DBus',arg2=''";
// The watcher hears of a connection's leaving at the same moment as the item, and may not have
// let go of its host by the time a question asked at once reaches it; waiting also gathers the
// connections that leave together (a program's, a session's) into one question.
constexpr guint kRereadDelayMs = 500;

constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* item_interface() {
  // Parsed once and kept for the life of the process.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  return node->interfaces[0];
}

GVariant* pixmaps(const std::vector<ItemPixmap>& images) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  for (const auto& image : images) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, image.argb.data(), image.argb.size(), 1);
    g_variant_builder_add(&list, "(ii@ay)", image.width, image.height, bytes);
  }
  return g_variant_builder_end(&list);
}

}  // namespace

ItemPixmap item_pixmap(const uint8_t* pixels, int width, int height, int stride, int channels) {
  ItemPixmap out{width, height, {}};
  out.argb.reserve(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = row + x * channels;
      out.argb.push_back(channels == 4 ? p[3] : 0xff);
      out.argb.push_back(p[0]);
      out.argb.push_back(p[1]);
      out.argb.push_back(p[2]);
    }
  }
  return out;
}

GVariant* item_property(const ItemLook& look, const char* name) {
  const std::string_view n = name;
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string(look.id.c_str());
  // Hosts that show no tooltip show the title, so it carries the tooltip's text as well.
  if (n == "Title") return g_variant_new_string((look.tooltip.empty() ? look.title : look.tooltip).c_str());
  if (n == "Status") return g_variant_new_string("Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  if (n == "IconName") return g_variant_new_string(look.icon_name.c_str());
  if (n == "IconPixmap") return pixmaps(look.pixmaps);
  if (n == "IconThemePath" || n == "OverlayIconName" || n == "AttentionIconName" || n == "AttentionMovieName")
    return g_variant_new_string("");
  if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return pixmaps({});
  if (n == "ToolTip")
    return g_variant_new("(s@a(iiay)ss)", "", pixmaps({}), look.tooltip.c_str(), "");
  // The icon takes its own clicks: a host opens the menu only on the menu's own click.
  if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (n == "Menu") return g_variant_new_object_path(look.menu_path.empty() ? "/" : look.menu_path.c_str());
  return nullptr;
}

bool ActivationFilter::repeat(int64_t at_us, int x, int y, int64_t window_us, int distance) {
  const bool repeated = seen_ && at_us >= at_us_ && at_us - at_us_ <= window_us && std::abs(x - x_) <= distance &&
                        std::abs(y - y_) <= distance;
  seen_ = true;
  at_us_ = at_us;
  x_ = x;
  y_ = y;
  return repeated;
}

Result<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::serve(GDBusConnection* bus, ItemLook look,
                                                                      Handlers handlers) {
  static const GDBusInterfaceVTable vtable = {on_method, on_get, nullptr, {}};
  std::unique_ptr<StatusNotifierItem> item(new StatusNotifierItem(bus, std::move(look), std::move(handlers)));
  GError* error = nullptr;
  item->object_ =
      g_dbus_connection_register_object(bus, kItemPath, item_interface(), &vtable, item.get(), nullptr, &error);
  if (!item->object_) {
    std::string text = std::string("the tray item cannot be put on the session bus: ") + error->message;
    g_error_free(error);
    return fail(text);
  }
  // The conventional name, unique per process and item, under which a watcher finds the item.
  static std::atomic<unsigned> serial = 0;
  item->name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
  item->owner_ = g_bus_own_name_on_connection(bus, item->name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                              on_name_acquired, on_name_lost, item.get(), nullptr);
  item->watch_ = g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                                                on_watcher_vanished, item.get(), nullptr);
  return item;
}

StatusNotifierItem::StatusNotifierItem(GDBusConnection* bus, ItemLook look, Handlers handlers)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), look_(std::move(look)), handlers_(std::move(handlers)) {}

StatusNotifierItem::~StatusNotifierItem() {
  // None of these calls back once it returns; a registration's answer still due finds its
  // cancellable cancelled and leaves the item alone.
  if (pending_) {
    g_cancellable_cancel(pending_);
    g_object_unref(pending_);
  }
  if (retry_) g_source_remove(retry_);
  forget_watcher();
  if (watch_) g_bus_unwatch_name(watch_);
  if (owner_) g_bus_unown_name(owner_);
  if (object_) g_dbus_connection_unregister_object(bus_, object_);
  g_object_unref(bus_);
}

void StatusNotifierItem::set_tooltip(const std::string& text) {
  if (text == look_.tooltip) return;
  look_.tooltip = text;
  emit("NewToolTip");
  emit("NewTitle");
}

void StatusNotifierItem::emit(const char* signal) {
  g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kItemInterface, signal, nullptr, nullptr);
}

void StatusNotifierItem::on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  const std::string_view m = method;
  gint32 x = 0, y = 0;
  if (m != "Scroll") g_variant_get(parameters, "(ii)", &x, &y);
  // Answered first: what the click does (a window shown, a menu popped up) is no concern of
  // the host, which may be waiting for the answer with its pointer grabbed.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  const Handlers& h = self->handlers_;
  if (m == "Activate" && h.activate) h.activate(x, y);
  if (m == "SecondaryActivate" && h.secondary_activate) h.secondary_activate(x, y);
  if (m == "ContextMenu" && h.context_menu) h.context_menu(x, y);
  // Scroll: the icon has nothing to scroll through.
}

GVariant* StatusNotifierItem::on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                     GError** error, gpointer data) {
  GVariant* value = item_property(static_cast<StatusNotifierItem*>(data)->look_, name);
  if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return value;
}

void StatusNotifierItem::on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  self->named_ = true;
  self->retries_ = 0;
  if (!self->watcher_.empty()) self->register_with_watcher();
}

void StatusNotifierItem::on_name_lost(GDBusConnection*, const gchar*, gpointer data) {
  // The connection closed (or another took the name): no host can reach the item now.
  auto* self = static_cast<StatusNotifierItem*>(data);
  self->named_ = false;
  self->registered_ = false;
  self->set_shown(false);
}

void StatusNotifierItem::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  self->forget_watcher();
  self->watcher_ = owner;
  self->registered_ = false;
  self->retries_ = 0;
  // Followed from before the item registers, so no host that comes after the watcher took the
  // item goes unheard; from the watcher's own connection only, as no other may speak for it.
  self->host_signals_ = g_dbus_connection_signal_subscribe(
      self->bus_, owner, kWatcherName, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_watcher_signal,
      self, nullptr);
  if (self->named_) self->register_with_watcher();
}

void StatusNotifierItem::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
  // Also called at the start when there is no watcher. A panel that restarts brings a new
  // watcher, which knows nothing of the item until it registers again.
  auto* self = static_cast<StatusNotifierItem*>(data);
  self->forget_watcher();
  self->watcher_.clear();
  self->registered_ = false;
  if (self->pending_) {
    g_cancellable_cancel(self->pending_);
    g_clear_object(&self->pending_);
  }
  if (self->retry_) g_source_remove(self->retry_);
  self->retry_ = 0;
  self->set_shown(false);
}

void StatusNotifierItem::register_with_watcher() {
  if (retry_) g_source_remove(retry_);
  retry_ = 0;
  if (pending_) g_cancellable_cancel(pending_);
  g_clear_object(&pending_);
  pending_ = g_cancellable_new();
  g_dbus_connection_call(bus_, watcher_.c_str(), kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                         kWatcherTimeoutMs, pending_, on_registered, this);
}

void StatusNotifierItem::on_registered(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) g_variant_unref(reply);
  // Cancelled: the item is gone, or a newer registration replaced this one.
  if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);
    return;
  }
  auto* self = static_cast<StatusNotifierItem*>(data);
  g_clear_object(&self->pending_);
  if (!error) {
    // Nothing is told until the watcher says whether a host draws the item: telling "shown"
    // first would leave no icon anywhere without a host, telling "not shown" first would
    // flash the XEmbed icon beside the host's.
    self->registered_ = true;
    return self->read_host();
  }
  g_error_free(error);
  // A refusal while tries remain is no answer yet: telling it would put the XEmbed icon up
  // only to take it down again when a later try is taken.
  if (self->retries_ >= kRetries || self->watcher_.empty()) {
    self->registered_ = false;
    return self->set_shown(false);
  }
  const guint delay = kFirstRetryMs << self->retries_++;
  self->retry_ = g_timeout_add(delay, on_retry, self);
}

gboolean StatusNotifierItem::on_retry(gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  self->retry_ = 0;
  self->register_with_watcher();
  return G_SOURCE_REMOVE;
}

void StatusNotifierItem::read_host() {
  if (host_read_) g_cancellable_cancel(host_read_);
  g_clear_object(&host_read_);
  host_read_ = g_cancellable_new();
  g_dbus_connection_call(bus_, watcher_.c_str(), kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kWatcherTimeoutMs, host_read_,
                         on_host_read, this);
}

void StatusNotifierItem::on_host_read(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  // Cancelled: the item or the watcher is gone, or a newer answer replaced this one.
  if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);
    return;
  }
  auto* self = static_cast<StatusNotifierItem*>(data);
  g_clear_object(&self->host_read_);
  // A watcher that cannot say (one without the property) is trusted as one that took the
  // item: doubting it would put the XEmbed icon up beside a host's.
  bool host = true;
  if (reply) {
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) host = g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
  }
  if (error) g_error_free(error);
  if (self->registered_) self->set_shown(host);
}

void StatusNotifierItem::on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                           const gchar* signal, GVariant*, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  // Before the watcher took the item there is nothing to tell: the read that follows the
  // registration hears the hosts as they are then.
  if (!self->registered_) return;
  const std::string_view s = signal;
  if (s == "StatusNotifierHostRegistered") {
    // Settled: an answer still under way may tell of the time before this host came.
    if (self->host_read_) g_cancellable_cancel(self->host_read_);
    g_clear_object(&self->host_read_);
    self->set_shown(true);
  } else if (s == "StatusNotifierHostUnregistered") {
    // Another host may still be there: only the watcher knows.
    self->read_host();
  }
}

void StatusNotifierItem::forget_watcher() {
  if (host_signals_) g_dbus_connection_signal_unsubscribe(bus_, host_signals_);
  host_signals_ = 0;
  if (host_read_) g_cancellable_cancel(host_read_);
  g_clear_object(&host_read_);
  follow_leaving(false);
}

// Some watchers announce only the hosts that come: when one leaves, its connection goes from
// the bus, the watcher's answer changes, and nothing is said. The item listens for leaving
// connections only while it believes a host draws it, so an idle desktop costs nothing.
void StatusNotifierItem::follow_leaving(bool follow) {
  if (follow == (names_gone_ != 0)) return;
  const char* method = follow ? "AddMatch" : "RemoveMatch";
  if (follow) {
    // A rule of the item's own: GDBus's would bring every change of owner, each connection
    // that comes among them.
    names_gone_ = g_dbus_connection_signal_subscribe(bus_, kBusName, kBusName, "NameOwnerChanged", kBusPath, nullptr,
                                                     G_DBUS_SIGNAL_FLAGS_NO_MATCH_RULE, on_name_gone, this, nullptr);
  } else {
    g_dbus_connection_signal_unsubscribe(bus_, names_gone_);
    names_gone_ = 0;
    if (reread_) g_source_remove(reread_);
    reread_ = 0;
  }
  g_dbus_connection_call(bus_, kBusName, kBusPath, kBusName, method, g_variant_new("(s)", kNamesGoneRule), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

void StatusNotifierItem::on_name_gone(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                      GVariant* parameters, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
  const gchar *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
  g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
  // The connection's other rules bring names that come or change hands as well. A host that
  // ends takes its connection with it, so only a connection's own name counts.
  if (*new_owner || name[0] != ':') return;
  if (!self->reread_) self->reread_ = g_timeout_add(kRereadDelayMs, on_reread, self);
}

gboolean StatusNotifierItem::on_reread(gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  self->reread_ = 0;
  self->read_host();
  return G_SOURCE_REMOVE;
}

void StatusNotifierItem::set_shown(bool shown) {
  follow_leaving(shown);
  // The first answer is always told, so the caller learns there is no watcher at the start.
  if (told_ && shown == shown_) return;
  told_ = true;
  shown_ = shown;
  if (handlers_.shown) handlers_.shown(shown);
}

}  // namespace workers::shell::gtk
