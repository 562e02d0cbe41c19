// What a window's read-only queries answer, the maximise toggle of its title bar, and where
// its web view sits.
#include <cstdlib>
#include <string_view>

#include "shell/gtk/platform.h"

namespace workers::shell::gtk {

namespace {

bool has_state(GtkWindow* window, GdkWindowState state) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk_window && (gdk_window_get_state(gdk_window) & state) != 0;
}

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Dark as the web views see it: the desktop's wish for dark applications, or a dark variant
// of the theme ("Adwaita-dark", or "Adwaita:dark" in GTK_THEME).
std::string desktop_theme(GtkWidget* widget) {
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(gtk_widget_get_settings(widget), "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
               &name, nullptr);
  std::string theme = name ? name : "";
  g_free(name);
  if (const char* forced = std::getenv("GTK_THEME"); forced && *forced) theme = forced;
  for (char& c : theme) c = static_cast<char>(g_ascii_tolower(c));
  bool dark = prefer_dark || ends_with(theme, "-dark") || ends_with(theme, ":dark");
  return dark ? "dark" : "light";
}

}  // namespace

Result<WindowFacts> GtkShell::window_facts_impl(const std::string& label) {
  auto found = find(label);
  if (!found.ok()) return std::move(found).take_error();
  WindowEntry& entry = **found;
  GtkWindow* window = entry.window;
  const int s = scale();
  PhysicalRect outer = outer_rect(entry);

  WindowFacts facts;
  const gchar* title = gtk_window_get_title(window);
  facts.title = title ? title : "";
  // The client area's corner is known once the window is on the screen; before that the
  // window manager has drawn no frame around it.
  facts.inner_position = {outer.x, outer.y};
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk_window && gtk_widget_get_mapped(GTK_WIDGET(window))) {
    gint x = 0, y = 0;
    gdk_window_get_origin(gdk_window, &x, &y);
    facts.inner_position = {x * s, y * s};
  }
  facts.outer_size = {outer.width, outer.height};
  facts.focused = gtk_window_is_active(window);
  facts.maximized = gtk_window_is_maximized(window);
  facts.minimized = has_state(window, GDK_WINDOW_STATE_ICONIFIED);
  facts.fullscreen = has_state(window, GDK_WINDOW_STATE_FULLSCREEN);
  facts.decorated = gtk_window_get_decorated(window);
  // GTK's own flag stays on for every window (fixed sizes are geometry hints); the program's
  // choice is the answer. A window of fixed size cannot be maximised either.
  facts.resizable = facts.maximizable = entry.resizable;
  // The window manager minimises every ordinary window, and the program asks it to spare none.
  facts.minimizable = gtk_window_get_type_hint(window) == GDK_WINDOW_TYPE_HINT_NORMAL;
  facts.closable = gtk_window_get_deletable(window);
  facts.enabled = gtk_widget_get_sensitive(GTK_WIDGET(window));
  facts.always_on_top = entry.always_on_top;
  facts.theme = desktop_theme(GTK_WIDGET(window));
  return facts;
}

Status GtkShell::toggle_maximize_impl(const std::string& label) {
  auto found = find(label);
  if (!found.ok()) return std::move(found).take_error();
  WindowEntry& entry = **found;
  if (!entry.resizable) return {};
  if (gtk_window_is_maximized(entry.window)) {
    gtk_window_unmaximize(entry.window);
  } else {
    gtk_window_maximize(entry.window);
  }
  return {};
}

Result<PhysicalRect> GtkShell::webview_bounds_impl(const std::string& label) {
  auto found = find(label);
  if (!found.ok()) return std::move(found).take_error();
  WindowEntry& entry = **found;
  const int s = scale();
  GtkWidget* view = GTK_WIDGET(entry.view);
  gint x = 0, y = 0;
  if (!gtk_widget_translate_coordinates(view, GTK_WIDGET(entry.window), 0, 0, &x, &y)) x = y = 0;
  gint width = gtk_widget_get_allocated_width(view);
  gint height = gtk_widget_get_allocated_height(view);
  // A window never shown has laid nothing out yet; its view will fill the client area.
  if (!gtk_widget_get_mapped(view)) gtk_window_get_size(entry.window, &width, &height);
  return PhysicalRect{x * s, y * s, static_cast<uint32_t>(std::max(0, width) * s),
                      static_cast<uint32_t>(std::max(0, height) * s)};
}

}  // namespace workers::shell::gtk
