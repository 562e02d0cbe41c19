// Top-level windows: creation with their options, visibility, geometry and window events.
#include <gdk/gdkx.h>
#include <X11/extensions/XInput2.h>
#undef Status  // Xlib's macro would rewrite the program's own type

#include <cmath>

#include "shell/gtk/platform.h"
#include "shell/gtk/x11.h"

namespace workers::shell::gtk {

namespace {

constexpr const char* kNoWindow = "window not found";

struct LastPress {
  guint button = 0;
  gint root_x = 0;
  gint root_y = 0;
  guint32 time = 0;
};

// The last pointer press in each view, kept while the button is down: moving a window by
// hand needs the button and time of a real press.
constexpr const char* kPressKey = "workers-last-press";

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  bool keep = true;
  entry->shell->guarded([&] { keep = entry->shell->on_window_delete(*entry); });
  return keep ? TRUE : FALSE;
}

void on_active(GObject*, GParamSpec*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  entry->shell->guarded([&] { entry->shell->on_window_active(*entry); });
}

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto* entry = static_cast<WindowEntry*>(data);
  entry->shell->guarded([&] { entry->shell->on_window_configure(*entry); });
  return FALSE;
}

gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer) {
  auto* press = static_cast<LastPress*>(g_object_get_data(G_OBJECT(widget), kPressKey));
  if (press && event->type == GDK_BUTTON_PRESS) {
    *press = {event->button, static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time};
  }
  return FALSE;
}

gboolean on_button_release(GtkWidget* widget, GdkEventButton* event, gpointer) {
  auto* press = static_cast<LastPress*>(g_object_get_data(G_OBJECT(widget), kPressKey));
  if (press && press->button == event->button) *press = {};
  return FALSE;
}

int32_t to_logical(int64_t physical, int scale) {
  return static_cast<int32_t>(std::lround(static_cast<double>(physical) / scale));
}

}  // namespace

int GtkShell::scale() const {
  GdkWindow* root = gdk_get_default_root_window();
  return root ? std::max(1, gdk_window_get_scale_factor(root)) : 1;
}

Result<WindowEntry*> GtkShell::find(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(kNoWindow);
  return it->second.get();
}

GtkWindow* GtkShell::toplevel(const std::string& label) {
  auto entry = find(label);
  return entry.ok() ? (*entry)->window : nullptr;
}

namespace {

// A key grab taking effect tells the focused window that the focus moved to the grab, and
// back when it ends. Our own global shortcuts' grabs are no change of focus for the program
// (the palette would hide on every shortcut press); another program's grab is one (its menu
// opened over ours), so only the focus-outs our grabs cause are dropped.
//
// The focus may also move while a grab is in effect: the palette takes it while the shortcut's
// keys are still held. GDK leaves a window that the focus leaves then "active" until the grab
// ends, and with the grab's own focus-out dropped it would stay active for good, so that
// focus-out counts as an ordinary one. The window the focus reaches learns it when the grab
// ends, which is always passed on.
GdkFilterReturn filter_grab_focus_changes(GdkXEvent* native, GdkEvent*, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  auto* event = static_cast<XEvent*>(native);
  int* mode = nullptr;
  if (event->type == FocusOut) {
    static_assert(NotifyGrab == XINotifyGrab && NotifyWhileGrabbed == XINotifyWhileGrabbed &&
                  NotifyNormal == XINotifyNormal);
    mode = &event->xfocus.mode;
  } else if (event->type == GenericEvent) {
    // GDK reads focus through XInput 2, whose events carry the same modes; it has fetched
    // their data before filters run.
    static const int xi_opcode = [] {
      int opcode = 0, first_event = 0, first_error = 0;
      Display* display = gdk_x11_get_default_xdisplay();
      return XQueryExtension(display, "XInputExtension", &opcode, &first_event, &first_error) ? opcode : -1;
    }();
    if (event->xcookie.extension == xi_opcode && event->xcookie.data && event->xcookie.evtype == XI_FocusOut)
      mode = &static_cast<XIFocusOutEvent*>(event->xcookie.data)->mode;
  }
  if (!mode) return GDK_FILTER_CONTINUE;
  if (*mode == XINotifyWhileGrabbed) {
    *mode = XINotifyNormal;
    return GDK_FILTER_CONTINUE;
  }
  if (*mode != XINotifyGrab) return GDK_FILTER_CONTINUE;
  bool own = false;
  shell->guarded([&] { own = own_grab_taking_effect(*shell); });
  return own ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
}

}  // namespace

namespace {

// The only size the window manager (and the user through it) may give the window.
void fix_window_size(GtkWindow* window, int width, int height) {
  GdkGeometry hints{};
  hints.min_width = hints.max_width = width;
  hints.min_height = hints.max_height = height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

}  // namespace

Status GtkShell::create_window_impl(WindowOptions options) {
  if (windows_.count(options.label)) return fail("a window with label `" + options.label + "` already exists");
  auto entry = std::make_unique<WindowEntry>();
  entry->shell = this;
  entry->label = options.label;
  entry->on_navigation = std::move(options.on_navigation);
  entry->event_handlers = std::move(options.event_handlers);
  entry->resizable = options.resizable;
  entry->always_on_top = options.always_on_top;
  entry->decorated = options.decorations;

  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  entry->window = window;
  gtk_window_set_title(window, options.title.c_str());
  const int width = std::max(1, static_cast<int>(std::lround(options.width)));
  const int height = std::max(1, static_cast<int>(std::lround(options.height)));
  gtk_window_set_default_size(window, width, height);
  // A window the user may not resize keeps exactly the size the program gives it, whatever
  // its page's natural size: GTK's own non-resizable mode would size it to the page.
  gtk_window_set_resizable(window, TRUE);
  if (!options.resizable) fix_window_size(window, width, height);
  gtk_window_set_decorated(window, options.decorations);
  gtk_window_set_keep_above(window, options.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, options.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, options.skip_taskbar);
  // The window manager draws frames and their shadows on X11; an undecorated window has neither.
  (void)options.shadow;
  gtk_window_set_focus_on_map(window, options.focused);
  // Before the window is first shown: GDK then writes _NET_WM_DESKTOP 0xFFFFFFFF and
  // _NET_WM_STATE_STICKY itself instead of asking a window manager that may not be there.
  if (options.all_workspaces) gtk_window_stick(window);

  if (options.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(window))))
      gtk_widget_set_visual(GTK_WIDGET(window), visual);
    gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
  }

  WebKitWebView* view = create_web_view(options);
  entry->view = view;
  if (options.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  if (options.min_size) {
    gtk_widget_set_size_request(GTK_WIDGET(view), std::max(1, static_cast<int>(std::lround(options.min_size->first))),
                                std::max(1, static_cast<int>(std::lround(options.min_size->second))));
  }
  g_object_set_data_full(G_OBJECT(view), kPressKey, new LastPress{},
                         [](gpointer p) { delete static_cast<LastPress*>(p); });
  gtk_widget_add_events(GTK_WIDGET(view), GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), nullptr);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_button_release), nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));

  // A new window opens in the middle of the primary monitor's work area.
  if (auto primary = primary_monitor_impl()) {
    int s = scale();
    int32_t x = to_logical(primary->work_area.x, s) + (to_logical(primary->work_area.width, s) - width) / 2;
    int32_t y = to_logical(primary->work_area.y, s) + (to_logical(primary->work_area.height, s) - height) / 2;
    gtk_window_move(window, x, y);
  }

  WindowEntry* raw = entry.get();
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), raw);
  g_signal_connect(window, "notify::is-active", G_CALLBACK(on_active), raw);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), raw);
  // Realised now so the native handle exists while the window is still hidden.
  gtk_widget_realize(GTK_WIDGET(window));
  gdk_window_add_filter(gtk_widget_get_window(GTK_WIDGET(window)), filter_grab_focus_changes, this);
  windows_.emplace(options.label, std::move(entry));

  std::string route = options.route;
  while (!route.empty() && route.front() == '/') route.erase(route.begin());
  const std::string page = context().app_origin() + "/" + route;
  if (options.load_page || options.visible) {
    webkit_web_view_load_uri(view, page.c_str());
  } else {
    raw->pending_uri = page;
  }

  if (options.visible) {
    if (options.focused) {
      gtk_window_present_with_time(window, gdk_x11_get_server_time(gtk_widget_get_window(GTK_WIDGET(window))));
    } else {
      gtk_widget_show(GTK_WIDGET(window));
    }
  }
  return {};
}

void GtkShell::destroy_window(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  std::unique_ptr<WindowEntry> entry = std::move(it->second);
  windows_.erase(it);
  g_signal_handlers_disconnect_by_data(entry->window, entry.get());
  g_signal_handlers_disconnect_by_data(entry->view, entry.get());
  gtk_widget_destroy(GTK_WIDGET(entry->window));
  window_destroyed(label);
}

#define WITH_WINDOW(label)                               \
  auto found = find(label);                              \
  if (!found.ok()) return std::move(found).take_error(); \
  WindowEntry& entry = **found;                          \
  GtkWindow* window = entry.window;                      \
  (void)window;

Status GtkShell::load_page_impl(const std::string& label) {
  WITH_WINDOW(label)
  if (entry.pending_uri.empty()) return {};
  const std::string page = std::move(entry.pending_uri);
  entry.pending_uri.clear();
  webkit_web_view_load_uri(entry.view, page.c_str());
  return {};
}

Status GtkShell::show_impl(const std::string& label) {
  WITH_WINDOW(label)
  gtk_widget_show(GTK_WIDGET(window));
  return {};
}

Status GtkShell::hide_impl(const std::string& label) {
  WITH_WINDOW(label)
  gtk_widget_hide(GTK_WIDGET(window));
  return {};
}

Status GtkShell::unminimize_impl(const std::string& label) {
  WITH_WINDOW(label)
  gtk_window_deiconify(window);
  return {};
}

Status GtkShell::set_focus_impl(const std::string& label) {
  WITH_WINDOW(label)
  // A server timestamp, not "now": window managers refuse focus requests that carry none.
  gtk_window_present_with_time(window, gdk_x11_get_server_time(gtk_widget_get_window(GTK_WIDGET(window))));
  return {};
}

Result<bool> GtkShell::is_visible_impl(const std::string& label) {
  WITH_WINDOW(label)
  return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window)));
}

PhysicalRect GtkShell::outer_rect(WindowEntry& entry) {
  int s = scale();
  gint x = 0, y = 0, width = 0, height = 0;
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(entry.window));
  const bool mapped = gdk_window && gtk_widget_get_mapped(GTK_WIDGET(entry.window));
  if (mapped && !entry.decorated) {
    // No frame to ask the server about (the frame extents are several round trips): GDK
    // keeps a mapped toplevel's root position from its last configure notify, and the
    // window's own size is its outer size.
    gdk_window_get_position(gdk_window, &x, &y);
    gtk_window_get_size(entry.window, &width, &height);
    return {x * s, y * s, static_cast<uint32_t>(std::max(0, width) * s),
            static_cast<uint32_t>(std::max(0, height) * s)};
  }
  gtk_window_get_position(entry.window, &x, &y);
  if (mapped) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk_window, &frame);
    width = frame.width;
    height = frame.height;
  } else {
    gtk_window_get_size(entry.window, &width, &height);
  }
  return {x * s, y * s, static_cast<uint32_t>(std::max(0, width) * s), static_cast<uint32_t>(std::max(0, height) * s)};
}

Status GtkShell::center_impl(const std::string& label) {
  WITH_WINDOW(label)
  PhysicalRect rect = outer_rect(entry);
  auto monitor = current_monitor_impl(label);
  std::optional<Monitor> target = monitor.ok() && monitor->has_value() ? **monitor : primary_monitor_impl();
  if (!target) return fail("no monitor to centre the window on");
  int s = scale();
  int64_t x = target->position.x + (int64_t{target->size.width} - rect.width) / 2;
  int64_t y = target->position.y + (int64_t{target->size.height} - rect.height) / 2;
  gtk_window_move(window, to_logical(x, s), to_logical(y, s));
  return {};
}

Result<PhysicalPosition> GtkShell::outer_position_impl(const std::string& label) {
  WITH_WINDOW(label)
  PhysicalRect rect = outer_rect(entry);
  return PhysicalPosition{rect.x, rect.y};
}

Result<PhysicalSize> GtkShell::inner_size_impl(const std::string& label) {
  WITH_WINDOW(label)
  gint width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  int s = scale();
  return PhysicalSize{static_cast<uint32_t>(std::max(0, width) * s), static_cast<uint32_t>(std::max(0, height) * s)};
}

Status GtkShell::set_size_impl(const std::string& label, PhysicalSize size) {
  WITH_WINDOW(label)
  int s = scale();
  int width = std::max(1, to_logical(size.width, s));
  int height = std::max(1, to_logical(size.height, s));
  if (!entry.resizable) fix_window_size(window, width, height);
  gtk_window_resize(window, width, height);
  return {};
}

Status GtkShell::set_position_impl(const std::string& label, PhysicalPosition position) {
  WITH_WINDOW(label)
  int s = scale();
  gtk_window_move(window, to_logical(position.x, s), to_logical(position.y, s));
  return {};
}

Status GtkShell::set_ignore_cursor_events_impl(const std::string& label, bool ignore) {
  WITH_WINDOW(label)
  // A window never shown has no native window yet; its input shape is set all the same
  // and holds when it is mapped.
  gtk_widget_realize(GTK_WIDGET(window));
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk_window) return fail("the window has no native window yet");
  if (ignore) {
    cairo_region_t* empty = cairo_region_create();
    gdk_window_input_shape_combine_region(gdk_window, empty, 0, 0);
    cairo_region_destroy(empty);
  } else {
    gdk_window_input_shape_combine_region(gdk_window, nullptr, 0, 0);
  }
  return {};
}

Status GtkShell::start_dragging_impl(const std::string& label) {
  WITH_WINDOW(label)
  auto* press = static_cast<LastPress*>(g_object_get_data(G_OBJECT(entry.view), kPressKey));
  if (!press || press->button == 0) return fail("no pointer button is held on the window");
  gtk_window_begin_move_drag(window, static_cast<gint>(press->button), press->root_x, press->root_y, press->time);
  return {};
}

Result<uint64_t> GtkShell::native_handle_impl(const std::string& label) {
  WITH_WINDOW(label)
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk_window) return fail("the window has no native window yet");
  return static_cast<uint64_t>(GDK_WINDOW_XID(gdk_window));
}

#undef WITH_WINDOW

// ---- Window events ---------------------------------------------------------------------------------

void GtkShell::on_window_active(WindowEntry& entry) {
  bool active = gtk_window_is_active(entry.window);
  if (active == entry.active) return;
  entry.active = active;
  WindowEvent event(WindowEventKind::Focused, active);
  auto handlers = entry.event_handlers;
  fire_window_event(entry.label, event, handlers);
}

void GtkShell::on_window_configure(WindowEntry& entry) {
  PhysicalRect rect = outer_rect(entry);
  PhysicalPosition position{rect.x, rect.y};
  if (entry.last_position == position) return;
  entry.last_position = position;
  WindowEvent event(WindowEventKind::Moved, false, position);
  auto handlers = entry.event_handlers;
  fire_window_event(entry.label, event, handlers);
}

bool GtkShell::on_window_delete(WindowEntry& entry) {
  WindowEvent event(WindowEventKind::CloseRequested);
  std::string label = entry.label;
  auto handlers = entry.event_handlers;
  fire_window_event(label, event, handlers);
  if (event.close_prevented()) return true;
  destroy_window(label);
  // The last window gone: the shell asks to exit without a code, which the program may refuse.
  if (windows_.empty()) request_exit(std::nullopt);
  return true;
}

}  // namespace workers::shell::gtk
