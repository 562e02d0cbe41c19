// Monitors, the pointer and which monitor a window is on, in physical pixels.
#include <fcntl.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "shell/gtk/platform.h"
#include "shell/gtk/x11.h"

namespace workers::shell::gtk {

namespace {

// GDK reports logical pixels; on X11 the scale is a whole number shared by every monitor.
Monitor describe(GdkMonitor* monitor, int index) {
  GdkRectangle geometry, work_area;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work_area);
  int s = std::max(1, gdk_monitor_get_scale_factor(monitor));
  const char* model = gdk_monitor_get_model(monitor);
  Monitor m;
  m.name = model && *model ? model : "monitor-" + std::to_string(index);
  m.position = {geometry.x * s, geometry.y * s};
  m.size = {static_cast<uint32_t>(geometry.width * s), static_cast<uint32_t>(geometry.height * s)};
  m.work_area = {work_area.x * s, work_area.y * s, static_cast<uint32_t>(work_area.width * s),
                 static_cast<uint32_t>(work_area.height * s)};
  m.scale_factor = s;
  return m;
}

void on_monitors_changed(GdkScreen*, gpointer data) { static_cast<GtkShell*>(data)->monitors_changed(); }

// A panel that comes, goes or moves changes a work area without changing any monitor:
// the window manager then rewrites one of these root-window properties.
GdkFilterReturn on_root_property(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* event = static_cast<XEvent*>(xevent);
  if (event->type != PropertyNotify) return GDK_FILTER_CONTINUE;
  // GDK keeps atom names once read, so this asks the server at most once per atom.
  GdkAtom atom = gdk_x11_xatom_to_atom_for_display(gdk_display_get_default(), event->xproperty.atom);
  gchar* name = gdk_atom_name(atom);
  if (name && (g_str_has_prefix(name, "_NET_WORKAREA") || g_str_has_prefix(name, "_GTK_WORKAREAS") ||
               g_str_has_prefix(name, "_NET_CURRENT_DESKTOP")))
    static_cast<GtkShell*>(data)->forget_monitors();
  g_free(name);
  return GDK_FILTER_CONTINUE;
}

}  // namespace

void GtkShell::forget_monitors() { monitor_cache_.reset(); }

void GtkShell::monitors_changed() {
  forget_monitors();
  fire_monitors_changed();
}

void GtkShell::watch_monitors() {
  if (watching_monitors_) return;
  GdkScreen* screen = gdk_screen_get_default();
  GdkWindow* root = gdk_get_default_root_window();
  if (!screen || !root) return;
  watching_monitors_ = true;
  g_signal_connect(screen, "monitors-changed", G_CALLBACK(on_monitors_changed), this);
  g_signal_connect(screen, "size-changed", G_CALLBACK(on_monitors_changed), this);
  gdk_window_set_events(root, GdkEventMask(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
  gdk_window_add_filter(root, on_root_property, this);
}

void GtkShell::unwatch_monitors() {
  if (!watching_monitors_) return;
  watching_monitors_ = false;
  if (GdkScreen* screen = gdk_screen_get_default()) g_signal_handlers_disconnect_by_data(screen, this);
  if (GdkWindow* root = gdk_get_default_root_window()) gdk_window_remove_filter(root, on_root_property, this);
}

GtkShell::MonitorCache GtkShell::monitor_cache() {
  if (monitor_cache_) return *monitor_cache_;
  watch_monitors();
  MonitorCache cache;
  if (GdkDisplay* display = gdk_display_get_default()) {
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      if (!monitor) continue;
      cache.monitors.push_back(describe(monitor, i));
      // Without a primary set (plain X servers), the first monitor stands in.
      if (!cache.primary && (!primary || monitor == primary)) cache.primary = cache.monitors.back();
    }
  }
  // Kept only while something tells of changes (there is a display to watch).
  if (watching_monitors_) monitor_cache_ = cache;
  return cache;
}

std::vector<Monitor> GtkShell::monitors_impl() { return monitor_cache().monitors; }

std::optional<Monitor> GtkShell::primary_monitor_impl() { return monitor_cache().primary; }

Result<std::optional<Monitor>> GtkShell::current_monitor_impl(const std::string& label) {
  auto found = find(label);
  if (!found.ok()) return std::move(found).take_error();
  return monitor_with_largest_overlap(outer_rect(**found), monitor_cache().monitors);
}

Result<PhysicalPosition> GtkShell::cursor_position_impl() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return fail("no pointer device");
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  int s = scale();
  return PhysicalPosition{x * s, y * s};
}

namespace {

// An X connection of its own (GDK's belongs to the main thread), opened at the first read.
class OffLoopPointer {
 public:
  ~OffLoopPointer() {
    if (display_) XCloseDisplay(display_);
  }
  Result<PhysicalPosition> read() {
    std::lock_guard lock(mutex_);
    if (!display_) {
      // The display GDK opened: $DISPLAY, which GTK's start-up leaves as it found it.
      display_ = XOpenDisplay(nullptr);
      if (!display_) return fail("cannot open the X display");
      ::fcntl(ConnectionNumber(display_), F_SETFD, FD_CLOEXEC);
    }
    Window root = DefaultRootWindow(display_), root_seen = 0, child = 0;
    int x = 0, y = 0, window_x = 0, window_y = 0;
    unsigned int mask = 0;
    // Root coordinates are physical pixels.
    if (!XQueryPointer(display_, root, &root_seen, &child, &x, &y, &window_x, &window_y, &mask))
      return fail("the pointer is on another screen");
    return PhysicalPosition{x, y};
  }

 private:
  std::mutex mutex_;
  Display* display_ = nullptr;
};

}  // namespace

std::function<Result<PhysicalPosition>()> GtkShell::off_loop_pointer_impl() {
  return [pointer = std::make_shared<OffLoopPointer>()] { return pointer->read(); };
}

}  // namespace workers::shell::gtk
