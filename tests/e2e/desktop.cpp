/*
 * Builds the desktop that an end-to-end test drives: a private D-Bus session bus, a watcher that
 * records the one status-notifier item that registers and reads its properties and menu, a bus
 * monitor that logs member names, X11 helpers that list windows, probe key grabs and own the
 * clipboard, and tray host processes found on screen by their bar. Everything bus-based connects
 * to the address SessionBus reads from its daemon. Watcher and monitor state is written on GDBus
 * threads and read by the test under a mutex. Each window helper opens and closes its own display
 * connection. Waiting goes through eventually, which retries a check every 50 ms until a deadline.
 */
#include "desktop.h"

#include "bus_object.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace e2e {

// ---- Session bus -------------------------------------------------------------------------------

namespace {

// The standard session configuration without the system's service folders: a bus that read
// them would start whatever the machine has installed (a notification daemon, say) when a
// program asks for a name, and a test would see the machine instead of what it provides.
// A test's services claim their names on the bus themselves, or are started from the bus's
// own folder.
std::string bus_config(const std::filesystem::path& dir) {
  // The daemon picks the socket name inside dir itself and prints the resulting address. The
  // permissive default policy lets any test connection own any name and send to any destination.
  return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" + dir.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <servicedir>)" + (dir / "services").string() + R"(</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

}  // namespace

// Writes one activation file per service and then runs the daemon. For example, a service named
// "org.example.A" with program "/bin/a" gives services/org.example.A.service with Name= and Exec=
// lines, so the daemon runs /bin/a the first time that name is asked for.
SessionBus::SessionBus(const std::vector<BusService>& services) {
  std::filesystem::create_directories(dir_ / "services");
  for (const auto& service : services)
    gtk_test::write_file(dir_ / "services" / (service.name + ".service"),
                         "[D-BUS Service]\nName=" + service.name + "\nExec=" + service.program + "\n");
  const auto config = dir_ / "session.conf";
  gtk_test::write_file(config, bus_config(dir_.path()));
  // --nofork keeps the daemon itself as the child process, and --print-address=1 sends the bus
  // address to standard output. PATH is narrowed to the system binary folders.
  daemon_ = std::make_unique<gtk_test::Child>(
      std::vector<std::string>{"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile",
                               "--print-address=1"},
      std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}});
  // The first output line carrying text is taken as the address. Without one within 20 s the
  // constructor throws, so a constructed SessionBus always has an address.
  auto line = daemon_->wait_line([](const Json& l) { return l.contains("text"); }, 20s);
  if (!line) throw std::runtime_error("dbus-daemon did not start");
  address_ = (*line)["text"];
}

// ---- Status-notifier watcher ---------------------------------------------------------------------

namespace {

// Introspection data for the watcher object. on_call and on_get give behaviour to item
// registration and to the two properties they name. Host registration is only acknowledged,
// ProtocolVersion reads as 0, and the signal is declared but never emitted here.
constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)";

// Recursive conversion in which every child obtained is unreffed after it is converted. Strings,
// object paths and signatures become JSON strings, and variants are unwrapped. Arrays of dict
// entries become objects keyed by the entry's string key; other arrays and tuples become JSON
// arrays. Any other class, such as a handle, becomes null. For example, (0, {"label": <"Quit">},
// []) gives [0, {"label": "Quit"}, []].
Json to_json(GVariant* value) {
  switch (g_variant_classify(value)) {
    case G_VARIANT_CLASS_BOOLEAN: return Json(g_variant_get_boolean(value) != 0);
    case G_VARIANT_CLASS_BYTE: return Json(g_variant_get_byte(value));
    case G_VARIANT_CLASS_INT32: return Json(g_variant_get_int32(value));
    case G_VARIANT_CLASS_UINT32: return Json(g_variant_get_uint32(value));
    case G_VARIANT_CLASS_INT64: return Json(g_variant_get_int64(value));
    case G_VARIANT_CLASS_UINT64: return Json(g_variant_get_uint64(value));
    case G_VARIANT_CLASS_DOUBLE: return Json(g_variant_get_double(value));
    case G_VARIANT_CLASS_STRING:
    case G_VARIANT_CLASS_OBJECT_PATH:
    case G_VARIANT_CLASS_SIGNATURE: return Json(g_variant_get_string(value, nullptr));
    case G_VARIANT_CLASS_VARIANT: {
      GVariant* inner = g_variant_get_variant(value);
      Json out = to_json(inner);
      g_variant_unref(inner);
      return out;
    }
    case G_VARIANT_CLASS_ARRAY:
      // Only arrays whose elements are dict entries take this branch. The key is read with
      // g_variant_get_string, so it must be string-typed, as in a{sv}.
      if (g_variant_type_is_dict_entry(g_variant_type_element(g_variant_get_type(value)))) {
        Json out = Json::object();
        for (gsize i = 0; i < g_variant_n_children(value); ++i) {
          GVariant* entry = g_variant_get_child_value(value, i);
          GVariant* key = g_variant_get_child_value(entry, 0);
          GVariant* item = g_variant_get_child_value(entry, 1);
          out[g_variant_get_string(key, nullptr)] = to_json(item);
          g_variant_unref(item);
          g_variant_unref(key);
          g_variant_unref(entry);
        }
        return out;
      }
      // A plain array is walked like a tuple.
      [[fallthrough]];
    case G_VARIANT_CLASS_TUPLE: {
      Json out = Json::array();
      for (gsize i = 0; i < g_variant_n_children(value); ++i) {
        GVariant* child = g_variant_get_child_value(value, i);
        out.push_back(to_json(child));
        g_variant_unref(child);
      }
      return out;
    }
    default: return nullptr;
  }
}

// (ia{sv}av) as {"id", "props", "children"}.
Json menu_node(const Json& tuple) {
  // The children come from the av part, already unwrapped by to_json, so each one is itself an
  // [id, props, children] array and recurses. For example, [1, {"label": "Open"}, []] gives {"id":
  // 1, "props": {"label": "Open"}, "children": []}.
  Json node = {{"id", tuple[0]}, {"props", tuple[1]}, {"children", Json::array()}};
  for (const auto& child : tuple[2]) node["children"].push_back(menu_node(child));
  return node;
}

}  // namespace

// Holds at most one item. A later registration overwrites the earlier one. The fields are written
// on the GDBus callback thread and read by the test thread, always under mutex.
struct StatusWatcher::Impl {
  std::mutex mutex;
  std::condition_variable changed;
  std::string item_service;
  std::string item_path;
  std::string last_error;

  // Every method call, whatever its name, gets an empty successful reply; only
  // RegisterStatusNotifierItem changes state.
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      const gchar* what = nullptr;
      g_variant_get(parameters, "(&s)", &what);
      std::lock_guard lock(self->mutex);
      // An item names either its object path (on the caller's connection) or a bus name.
      if (what[0] == '/') {
        // For example, "/org/x/Item" sent from ":1.7" gives service ":1.7" and path "/org/x/Item".
        self->item_service = sender;
        self->item_path = what;
      } else {
        // For example, a bare name such as ":1.9" gets the default object path.
        self->item_service = what;
        self->item_path = "/StatusNotifierItem";
      }
      // Wakes wait_item, which waits on this condition for a non-empty service.
      self->changed.notify_all();
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // Property reads, also on the GDBus thread.
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                          gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (g_strcmp0(name, "RegisteredStatusNotifierItems") == 0) {
      std::lock_guard lock(self->mutex);
      GVariantBuilder items;
      g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
      // Empty until an item registers. Otherwise there is one entry joining service and path with
      // no separator, because the path already starts with '/', e.g. ":1.7/StatusNotifierItem".
      if (!self->item_service.empty())
        g_variant_builder_add(&items, "s", (self->item_service + self->item_path).c_str());
      return g_variant_builder_end(&items);
    }
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    // Every other property name, ProtocolVersion included, reads as int32 0.
    return g_variant_new_int32(0);
  }

  // Makes a blocking call on the watcher's own connection with a 10 s timeout. The floating
  // parameters are consumed by the call. On failure it stores the message in last_error and
  // returns null; on success the caller must unref the reply.
  GVariant* call(const std::string& service, const std::string& path, const char* interface, const char* method,
                 GVariant* parameters) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(object->connection(), service.c_str(), path.c_str(), interface, method,
                                                  parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (error) {
      std::lock_guard lock(mutex);
      last_error = error->message;
      g_error_free(error);
    }
    return reply;
  }

  // Last, so it goes first: no call may reach the rest once it is being taken apart.
  std::unique_ptr<gtk_test::BusObject> object;
};

// The vtable is static so it lives beyond this constructor. impl_ is created before the bus object
// because Impl is the callbacks' user data.
StatusWatcher::StatusWatcher(const std::string& bus_address) : impl_(std::make_unique<Impl>()) {
  static const GDBusInterfaceVTable vtable = {Impl::on_call, Impl::on_get, nullptr, {}};
  impl_->object = std::make_unique<gtk_test::BusObject>(bus_address, kWatcherXml, "/StatusNotifierWatcher", vtable, impl_.get(),
                                              "org.kde.StatusNotifierWatcher");
}

// Destroying Impl releases the bus object first, as its field order arranges.
StatusWatcher::~StatusWatcher() = default;

std::string StatusWatcher::last_error() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->last_error;
}

// Returns true at once if an item registered before the call, false if none arrives within
// timeout.
bool StatusWatcher::wait_item(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return !impl_->item_service.empty(); });
}

// Copies service and path under the lock, then calls without it, so the lock is never held across
// a blocking call while the callbacks may need it. A Get reply has type (v), so to_json yields
// [value] with the variant already unwrapped, and [0] takes it. Returns null when no item is known
// or the call fails.
Json StatusWatcher::item_property(const std::string& name) {
  std::string service, path;
  {
    std::lock_guard lock(impl_->mutex);
    service = impl_->item_service;
    path = impl_->item_path;
  }
  if (service.empty()) return nullptr;
  GVariant* reply = impl_->call(service, path, "org.freedesktop.DBus.Properties", "Get",
                                g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()));
  if (!reply) return nullptr;
  Json value = to_json(reply)[0];
  g_variant_unref(reply);
  return value;
}

// The item's Menu property is an object path, converted to a string. GetLayout(0, -1, []) asks for
// the tree from root id 0 at unlimited depth with all properties. The reply is (u(ia{sv}av)), so
// element [1] is the layout tuple.
Json StatusWatcher::menu_layout() {
  Json menu = item_property("Menu");
  if (!menu.is_string()) return nullptr;
  std::string service;
  {
    std::lock_guard lock(impl_->mutex);
    service = impl_->item_service;
  }
  const gchar* no_names[] = {nullptr};
  GVariant* reply = impl_->call(service, menu.get<std::string>(), "com.canonical.dbusmenu", "GetLayout",
                                g_variant_new("(ii^as)", 0, -1, no_names));
  if (!reply) return nullptr;
  Json layout = menu_node(to_json(reply)[1]);
  g_variant_unref(reply);
  return layout;
}

// Sends a "clicked" event for menu item id, with an int32 0 as its data and 0 as its timestamp.
// The result only says whether the call got a reply.
bool StatusWatcher::click(int id) {
  Json menu = item_property("Menu");
  if (!menu.is_string()) return false;
  std::string service;
  {
    std::lock_guard lock(impl_->mutex);
    service = impl_->item_service;
  }
  GVariant* reply = impl_->call(service, menu.get<std::string>(), "com.canonical.dbusmenu", "Event",
                                g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

// Calls a method of the item that takes two ints, such as screen coordinates. Returns false when
// no item is registered or the call fails, with the reason in last_error.
bool StatusWatcher::call_item(const std::string& method, int x, int y) {
  std::string service, path;
  {
    std::lock_guard lock(impl_->mutex);
    service = impl_->item_service;
    path = impl_->item_path;
  }
  if (service.empty()) return false;
  GVariant* reply =
      impl_->call(service, path, "org.kde.StatusNotifierItem", method.c_str(), g_variant_new("(ii)", x, y));
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

// Reads top-level entries only, marking separators as "-" and missing labels as "". For example,
// children [{type: separator}, {label: "Quit"}] give ["-", "Quit"].
std::vector<std::string> menu_labels(const Json& layout) {
  std::vector<std::string> labels;
  for (const auto& child : layout["children"]) {
    const Json& props = child["props"];
    labels.push_back(props.value("type", "") == "separator" ? "-" : props.value("label", ""));
  }
  return labels;
}

// Returns the first top-level entry with exactly this label; submenus are not searched. Returns
// null if nothing matches.
Json menu_entry(const Json& layout, const std::string& label) {
  for (const auto& child : layout["children"])
    if (child["props"].value("label", "") == label) return child;
  return nullptr;
}

// ---- Bus monitor --------------------------------------------------------------------------------

struct BusMonitor::Impl {
  GDBusConnection* connection = nullptr;
  // The connection's unique name, used by on_message to let replies to this monitor's own calls
  // through.
  std::string own_name;
  mutable std::mutex mutex;
  // Member names in arrival order, duplicates kept.
  std::vector<std::string> members;

  // Runs on GDBus's own thread. A monitor must never answer what it sees (the bus would
  // drop it), so every message but the answers to its own calls stops here.
  static GDBusMessage* on_message(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Outgoing messages pass untouched.
    if (!incoming) return message;
    const auto type = g_dbus_message_get_message_type(message);
    // Replies and errors addressed to this connection pass, which is how BecomeMonitor's own reply
    // reaches call_sync.
    if ((type == G_DBUS_MESSAGE_TYPE_METHOD_RETURN || type == G_DBUS_MESSAGE_TYPE_ERROR) &&
        g_strcmp0(g_dbus_message_get_destination(message), self->own_name.c_str()) == 0)
      return message;
    // Only method calls and signals that carry a member are recorded; everything else seen is
    // dropped unrecorded.
    if ((type == G_DBUS_MESSAGE_TYPE_METHOD_CALL || type == G_DBUS_MESSAGE_TYPE_SIGNAL) &&
        g_dbus_message_get_member(message)) {
      std::lock_guard lock(self->mutex);
      self->members.emplace_back(g_dbus_message_get_member(message));
    }
    // A filter that returns null drops the message and must release it itself.
    g_object_unref(message);
    return nullptr;
  }
};

// Opens a fresh connection because, once it becomes a monitor, it can do nothing else. The flags
// make it authenticate and register with the bus, which gives it the unique name read next.
BusMonitor::BusMonitor(const std::string& bus_address, const std::string& rule) : impl_(std::make_unique<Impl>()) {
  GError* error = nullptr;
  impl_->connection = g_dbus_connection_new_for_address_sync(
      bus_address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!impl_->connection) {
    std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error("cannot reach the session bus: " + message);
  }
  impl_->own_name = g_dbus_connection_get_unique_name(impl_->connection);
  // The filter is added before BecomeMonitor, so every message delivered after the switch passes
  // through it.
  g_dbus_connection_add_filter(impl_->connection, Impl::on_message, impl_.get(), nullptr);
  const gchar* rules[] = {rule.c_str(), nullptr};
  GVariant* reply = g_dbus_connection_call_sync(impl_->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
                                                g_variant_new("(^asu)", rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                10000, nullptr, &error);
  if (!reply) {
    std::string message = error->message;
    g_error_free(error);
    // A constructor that throws runs no destructor, so the connection is released here.
    g_object_unref(impl_->connection);
    throw std::runtime_error("cannot monitor the session bus: " + message);
  }
  g_variant_unref(reply);
}

// Closes the connection before dropping the reference, so no further messages reach the filter
// whose data is this Impl.
BusMonitor::~BusMonitor() {
  g_dbus_connection_close_sync(impl_->connection, nullptr, nullptr);
  g_object_unref(impl_->connection);
}

// Returns a copy taken under the lock while the GDBus thread may still append.
std::vector<std::string> BusMonitor::members() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->members;
}

// ---- X server ----------------------------------------------------------------------------------

namespace {

// Reads at most 1024 32-bit units (4096 bytes) of a property of any type. Only 8-bit data is kept;
// anything else or a missing property gives "".
std::string text_property(Display* display, Window window, const char* name) {
  Atom atom = XInternAtom(display, name, False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(display, window, atom, 0, 1024, False, AnyPropertyType, &type, &format, &count, &after,
                         &data) == Success &&
      data) {
    if (format == 8) out.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return out;
}

// Xlib hands back format-32 data as an array of long, hence the long read. A missing, non-CARDINAL
// or multi-value property gives 0.
long cardinal_property(Display* display, Window window, const char* name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long out = 0;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) == Success &&
      data) {
    if (format == 32 && count == 1) out = *reinterpret_cast<long*>(data);
    XFree(data);
  }
  return out;
}

// Checks only the first 32 atoms of the list.
bool has_atom(Display* display, Window window, const char* property, const char* value) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 32, False, XA_ATOM, &type,
                         &format, &count, &after, &data) == Success &&
      data) {
    const Atom wanted = XInternAtom(display, value, False);
    for (unsigned long i = 0; i < count && format == 32; ++i)
      found = found || reinterpret_cast<Atom*>(data)[i] == wanted;
    XFree(data);
  }
  return found;
}

// The last X error code seen while a RecordXErrors is alive, and 0 for none. It is one
// process-wide value.
int g_x_error = 0;
// Returning here, instead of leaving the error to the default handler, keeps the process alive.
int record_x_error(Display*, XErrorEvent* event) {
  g_x_error = event->error_code;
  return 0;
}

// Xlib ends the process on an error it has no handler for, leaving the test's X server and
// buses running. Errors are expected here: a window listed a moment ago may be gone by the
// time it is read (its program quitting), and a key may be held by another client.
struct RecordXErrors {
  // Installs the recording handler on construction and clears the code. The previous handler is
  // put back on destruction. Errors only arrive once the server has replied, so callers sync
  // before reading g_x_error.
  decltype(XSetErrorHandler(nullptr)) previous = XSetErrorHandler(record_x_error);
  RecordXErrors() { g_x_error = 0; }
  ~RecordXErrors() { XSetErrorHandler(previous); }
};

// The top-level windows of the display for which `match` holds, as X sees them now.
std::vector<XWindow> top_level_windows(const std::string& display_name,
                                       const std::function<bool(Display*, Window)>& match) {
  std::vector<XWindow> found;
  // Installed before the display opens, so errors from every request below are recorded.
  RecordXErrors vanished_windows;
  Display* display = XOpenDisplay(display_name.c_str());
  if (!display) return found;
  // XQueryTree lists the root's children, bottom of the stacking order first, and overwrites root
  // with the same root.
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, root, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      if (!match(display, children[i])) continue;
      XWindowAttributes attributes{};
      // A window that vanished after the listing fails here and is skipped.
      if (!XGetWindowAttributes(display, children[i], &attributes)) continue;
      XWindow w;
      w.id = children[i];
      w.title = text_property(display, children[i], "_NET_WM_NAME");
      // Falls back to the older title property when the EWMH one is empty or not 8-bit.
      if (w.title.empty()) w.title = text_property(display, children[i], "WM_NAME");
      w.viewable = attributes.map_state == IsViewable;
      w.x = attributes.x;
      w.y = attributes.y;
      w.width = static_cast<unsigned>(attributes.width);
      w.height = static_cast<unsigned>(attributes.height);
      // 0 when the window does not publish a process id.
      w.pid = cardinal_property(display, children[i], "_NET_WM_PID");
      Window owner = 0;
      // transient_for is only set when the hint exists.
      if (XGetTransientForHint(display, children[i], &owner)) w.transient_for = owner;
      found.push_back(w);
    }
    if (children) XFree(children);
  }
  XCloseDisplay(display);
  return found;
}

}  // namespace

// Compares only the instance part (res_name) of the class hint, and frees both strings Xlib
// allocated.
std::vector<XWindow> windows_of_class(const std::string& display_name, const std::string& instance) {
  return top_level_windows(display_name, [&](Display* display, Window window) {
    XClassHint hint{};
    if (!XGetClassHint(display, window, &hint)) return false;
    bool ours = hint.res_name && instance == hint.res_name;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return ours;
  });
}

// Keeps only viewable windows typed as popup menus; unmapped ones are dropped.
std::vector<XWindow> popup_menus(const std::string& display_name) {
  auto menus = top_level_windows(display_name, [](Display* display, Window window) {
    return has_atom(display, window, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_POPUP_MENU");
  });
  std::erase_if(menus, [](const XWindow& w) { return !w.viewable; });
  return menus;
}

// One connection for the grabber's life. Its grabs belong to this connection and end when it
// closes.
KeyGrabber::KeyGrabber(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
  if (!display_) throw std::runtime_error("cannot open display " + display);
}

KeyGrabber::~KeyGrabber() { XCloseDisplay(display_); }

unsigned KeyGrabber::keycode(unsigned long keysym) const { return XKeysymToKeycode(display_, keysym); }

// XSync makes the server process the grab and report any refusal, such as BadAccess when another
// client holds the same key and modifiers, before g_x_error is read.
bool KeyGrabber::grab(unsigned keycode, unsigned modifiers) {
  RecordXErrors refusal;
  XGrabKey(display_, static_cast<int>(keycode), modifiers, DefaultRootWindow(display_), False, GrabModeAsync,
           GrabModeAsync);
  XSync(display_, False);
  return g_x_error == 0;
}

void KeyGrabber::ungrab(unsigned keycode, unsigned modifiers) {
  XUngrabKey(display_, static_cast<int>(keycode), modifiers, DefaultRootWindow(display_));
  XSync(display_, False);
}

// Probes by grabbing and at once releasing; a refused grab means another client holds the
// combination.
bool KeyGrabber::held_elsewhere(unsigned keycode, unsigned modifiers) {
  if (!grab(keycode, modifiers)) return true;
  ungrab(keycode, modifiers);
  return false;
}

// An active grab of the whole keyboard. It fails, for example, when another client already has it.
bool KeyGrabber::grab_keyboard() {
  int status = XGrabKeyboard(display_, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync, CurrentTime);
  XSync(display_, False);
  return status == GrabSuccess;
}

void KeyGrabber::ungrab_keyboard() {
  XUngrabKeyboard(display_, CurrentTime);
  XSync(display_, False);
}

// Passive grabs match modifiers exactly, so each Caps Lock (LockMask) and Num Lock (commonly
// Mod2Mask) state needs its own grab. For example, ControlMask gives four masks: alone, with Lock,
// with Mod2, and with both.
std::vector<unsigned> lock_variants(unsigned modifiers) {
  return {modifiers, modifiers | LockMask, modifiers | Mod2Mask, modifiers | LockMask | Mod2Mask};
}

// ---- Processes and files ------------------------------------------------------------------------

bool process_gone(pid_t pid) {
  // No such process means gone. Otherwise the state letter follows the ")" that ends the command
  // name, which may itself contain ')', hence rfind. For "42 (a) b) Z 1 ..." the character two
  // past the last ')' is 'Z'. A zombie counts as gone, and so does an unreadable stat file, whose
  // empty text has no ')'.
  if (kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  return close == std::string::npos || (close + 2 < text.size() && text[close + 2] == 'Z');
}

bool wait_gone(pid_t pid, std::chrono::milliseconds timeout) {
  return eventually([pid] { return process_gone(pid); }, timeout);
}

// $0 is the file and "$@" the program's argv, and exec replaces the shell so the process is the
// program itself. For example, file /tmp/e with {"p", "-x"} gives {"/bin/sh", "-c", script,
// "/tmp/e", "p", "-x"}, with stderr appended to /tmp/e.
std::vector<std::string> with_stderr_to(const std::filesystem::path& file, std::vector<std::string> argv) {
  std::vector<std::string> wrapped = {"/bin/sh", "-c", "exec \"$@\" 2>>\"$0\"", file.string()};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

// Yields an empty string when the file can't be read.
std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Checks at least once, even with a zero timeout. The final check may fall up to one 50 ms sleep
// plus one check past the deadline.
bool eventually(const std::function<bool()>& check, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (check()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

// Set-up counts as done once the named desktop entry exists under data_home's applications folder.
bool set_up_done(const std::filesystem::path& data_home, std::chrono::milliseconds timeout) {
  const auto handler = data_home / "applications" / "com.tavix.workers-workers.desktop";
  return eventually([&] { return std::filesystem::exists(handler); }, timeout);
}

// Takes the first window of the application's instance with the expected title and a width of at
// least 900. Unmapped windows count too when only_viewable is false.
std::optional<XWindow> main_window_on(const std::string& display, bool only_viewable) {
  for (const auto& w : windows_of_class(display, "com.tavix.workers"))
    if (w.title == "Tavix" && w.width >= 900 && (w.viewable || !only_viewable)) return w;
  return std::nullopt;
}

// Captures the root window through a shell command with its error output discarded. The file name
// is wrapped in single quotes, so it must not contain one.
void save_screenshot(const std::string& display, const std::filesystem::path& file) {
  gtk_test::run("import -display " + display + " -window root '" + file.string() + "' 2>/dev/null");
}

// ---- The clipboard ------------------------------------------------------------------------------

struct CopiedText::Impl {
  std::string text;
  Display* display = nullptr;
  // A 1x1 window that is never mapped; it exists only to own the selection.
  Window window = 0;
  Atom targets = 0;
  std::vector<Atom> kinds;  // the text's names, as programs ask for it
  // Whether the window really became the selection owner, checked right after taking it.
  bool owned = false;
  // Read by the server thread on each loop so the destructor can end it.
  std::atomic<bool> stop = false;
  std::thread server;

  // Replies to one request. For a missing property the target is used instead, for older
  // requestors. TARGETS lists itself and the kinds as 32-bit atoms. A known kind gets the whole
  // text in the asked-for type. Anything else is refused with property None, and the notify event
  // is sent in every case.
  void answer(const XSelectionRequestEvent& request) {
    XSelectionEvent answer{};
    answer.type = SelectionNotify;
    answer.requestor = request.requestor;
    answer.selection = request.selection;
    answer.target = request.target;
    answer.time = request.time;
    answer.property = request.property == None ? request.target : request.property;
    if (request.target == targets) {
      std::vector<Atom> offered = {targets};
      offered.insert(offered.end(), kinds.begin(), kinds.end());
      XChangeProperty(display, request.requestor, answer.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered.data()), static_cast<int>(offered.size()));
    } else if (std::find(kinds.begin(), kinds.end(), request.target) != kinds.end()) {
      // In one piece: the X server's big requests take some megabytes.
      XChangeProperty(display, request.requestor, answer.property, request.target, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    } else {
      answer.property = None;
    }
    XSendEvent(display, request.requestor, False, 0, reinterpret_cast<XEvent*>(&answer));
    XFlush(display);
  }

  // XPending also reads waiting data from the socket. When nothing is queued, poll waits at most
  // 100 ms, so stop is noticed within about that time. Only selection requests are handled; other
  // events are read and discarded.
  void serve() {
    pollfd p{ConnectionNumber(display), POLLIN, 0};
    while (!stop) {
      if (XPending(display) == 0) {
        poll(&p, 1, 100);
        continue;
      }
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == SelectionRequest) answer(event.xselectionrequest);
    }
  }
};

// If the display can't open, no thread starts and ok() stays false. The thread starts only after
// every field is set, and from then on it is the only user of the display.
CopiedText::CopiedText(const std::string& display, std::string text) : impl_(std::make_unique<Impl>()) {
  impl_->text = std::move(text);
  impl_->display = XOpenDisplay(display.c_str());
  if (!impl_->display) return;
  Display* d = impl_->display;
  impl_->window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  impl_->targets = XInternAtom(d, "TARGETS", False);
  impl_->kinds = {XInternAtom(d, "UTF8_STRING", False), XInternAtom(d, "text/plain;charset=utf-8", False),
                  XInternAtom(d, "text/plain", False), XA_STRING};
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  XSetSelectionOwner(d, clipboard, impl_->window, CurrentTime);
  impl_->owned = XGetSelectionOwner(d, clipboard) == impl_->window;
  impl_->server = std::thread([impl = impl_.get()] { impl->serve(); });
}

// The thread is joined before the display closes, because it reads events from it. Closing the
// connection also removes the window it created.
CopiedText::~CopiedText() {
  impl_->stop = true;
  if (impl_->server.joinable()) impl_->server.join();
  if (impl_->display) XCloseDisplay(impl_->display);
}

bool CopiedText::ok() const { return impl_->owned; }

// ---- Tray hosts ---------------------------------------------------------------------------------

namespace {

// The height passed to the host program, and the height bar() uses to recognise its bar.
constexpr int kBarHeight = 32;

// The two kinds run different programs. The status-notifier host puts its bar at the top left; the
// other puts it at the bottom left, as wide as its contents ask for.
std::vector<std::string> host_argv(TrayHost::Kind kind) {
  const std::string height = std::to_string(kBarHeight);
  if (kind == TrayHost::Kind::StatusNotifier)
    // -w: the host runs the watcher too, as a panel does, unless one already runs.
    return {"gtk-sni-tray-standalone", "-w", "--top", "--beginning", "-s", height};
  return {"trayer", "--edge", "bottom", "--align", "left", "--widthtype", "request", "--height", height};
}

// The centre of what is drawn in the screen's rectangle, against the colour of its last column.
std::optional<std::pair<int, int>> drawn_centre(const std::string& display_name, const XWindow& area) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (!display) return std::nullopt;
  std::optional<std::pair<int, int>> centre;
  RecordXErrors vanished_window;
  // The background is the pixel at the middle of the last column, and the result is the centre of
  // the bounding box of all differing pixels. For example, a 100x32 area at (0, 0) with differing
  // pixels at x and y from 4 to 27 gives (15, 15). It is empty when nothing differs or the image
  // can't be read.
  if (XImage* image = XGetImage(display, DefaultRootWindow(display), area.x, area.y, area.width, area.height,
                                AllPlanes, ZPixmap)) {
    const int w = static_cast<int>(area.width), h = static_cast<int>(area.height);
    const unsigned long background = XGetPixel(image, w - 1, h / 2);
    int left = w, right = -1, top = h, bottom = -1;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (XGetPixel(image, x, y) != background) {
          left = std::min(left, x), right = std::max(right, x);
          top = std::min(top, y), bottom = std::max(bottom, y);
        }
    if (right >= 0) centre = std::pair{area.x + (left + right) / 2, area.y + (top + bottom) / 2};
    XDestroyImage(image);
  }
  XCloseDisplay(display);
  return centre;
}

}  // namespace

// Starts the host at once, so construction throws if no bar appears.
TrayHost::TrayHost(Kind kind, std::map<std::string, std::string> env) : kind_(kind), env_(std::move(env)) { start(); }

TrayHost::~TrayHost() = default;

// Drops the child handle, leaving what happens to the process to Child's destructor.
void TrayHost::stop() { child_.reset(); }

// Asks the host to exit on its own with SIGTERM, waiting up to 10 s, before the handle is dropped.
// Does nothing when no host runs.
void TrayHost::end() {
  if (!child_) return;
  kill(child_->pid(), SIGTERM);
  child_->wait_exit(10s);
  child_.reset();
}

// Also relaunches after stop or end, with the same kind and environment. Throws with the program's
// name if no bar shows within eventually's default timeout.
void TrayHost::start() {
  child_ = std::make_unique<gtk_test::Child>(host_argv(kind_), env_);
  if (!eventually([&] { return bar().has_value(); }))
    throw std::runtime_error(host_argv(kind_)[0] + " did not put its bar on screen");
}

// Looks for the first viewable window of the kind's instance with exactly the bar height, skipping
// windows only 1 pixel wide.
std::optional<XWindow> TrayHost::bar() const {
  const char* instance = kind_ == Kind::StatusNotifier ? "gtk-sni-tray-standalone" : "panel";
  for (const auto& w : windows_of_class(env_.at("DISPLAY"), instance))
    if (w.viewable && static_cast<int>(w.height) == kBarHeight && w.width > 1) return w;
  return std::nullopt;
}

// True when the bar exists and any of its pixels differs from the sampled background.
bool TrayHost::shows_icon() const {
  auto area = bar();
  return area && drawn_centre(env_.at("DISPLAY"), *area);
}

// Keeps the centre from the last try, so a timeout returns nullopt, and a success returns the
// centre that ended the wait.
std::optional<std::pair<int, int>> TrayHost::wait_icon(std::chrono::milliseconds timeout) const {
  std::optional<std::pair<int, int>> centre;
  eventually(
      [&] {
        auto area = bar();
        centre = area ? drawn_centre(env_.at("DISPLAY"), *area) : std::nullopt;
        return centre.has_value();
      },
      timeout);
  return centre;
}

}  // namespace e2e
