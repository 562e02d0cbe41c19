// Monitors, the pointer and which monitor a window is on, in physical pixels.
#include <algorithm>

#include "shell/gtk/platform.h"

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

}  // namespace

std::vector<Monitor> GtkShell::monitors_impl() {
  std::vector<Monitor> monitors;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return monitors;
  int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i)
    if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) monitors.push_back(describe(monitor, i));
  return monitors;
}

std::optional<Monitor> GtkShell::primary_monitor_impl() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    // Without a primary set (plain X servers), the first monitor stands in.
    if (monitor && (!primary || monitor == primary)) return describe(monitor, i);
  }
  return std::nullopt;
}

Result<std::optional<Monitor>> GtkShell::current_monitor_impl(const std::string& label) {
  auto found = find(label);
  if (!found.ok()) return std::move(found).take_error();
  return monitor_with_largest_overlap(outer_rect(**found), monitors_impl());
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

}  // namespace workers::shell::gtk
