// Context menus: a GtkMenu popped up at the pointer over the calling window. Labels are set
// as plain text (no mnemonic, no markup), so a page's text shows exactly as written.
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/context_menu.h"
#include "shell/gtk/platform.h"

namespace workers::shell::gtk {

namespace {

constexpr const char* kPopupKey = "workers-popup";
constexpr const char* kIndexKey = "workers-item";

struct Popup {
  GtkShell* shell;
  ContextMenuChoice chosen;
  std::vector<std::string> ids;  // by item position
  uint64_t generation;  // which popup this is: a later one may reuse a closed menu's address
};

void on_item_activate(GtkMenuItem* item, gpointer menu) {
  auto* popup = static_cast<Popup*>(g_object_get_data(G_OBJECT(menu), kPopupKey));
  if (!popup || !popup->chosen) return;
  auto index = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), kIndexKey));
  // Once only, even if the item is activated again before the menu goes.
  ContextMenuChoice chosen = std::exchange(popup->chosen, nullptr);
  popup->shell->guarded([&] { chosen(*popup->shell, popup->ids.at(index)); });
}

}  // namespace

class GtkContextMenus final : public ContextMenus {
 public:
  explicit GtkContextMenus(Shell& shell) : ContextMenus(shell) {}
  ~GtkContextMenus() override { close(); }

 protected:
  Status popup_impl(const std::string& label, std::vector<ContextMenuItem> items, ContextMenuChoice chosen) override {
    auto& gtk = static_cast<GtkShell&>(shell());
    GtkWindow* window = gtk.toplevel(label);
    GdkWindow* surface = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
    if (!surface || !gtk_widget_get_visible(GTK_WIDGET(window))) return fail("the window " + label + " is not shown");
    close();

    GtkWidget* menu = gtk_menu_new();
    auto* popup = new Popup{&gtk, std::move(chosen), {}, ++generation_};
    g_object_set_data_full(G_OBJECT(menu), kPopupKey, popup, [](gpointer p) { delete static_cast<Popup*>(p); });
    for (auto& item : items) {
      GtkWidget* widget = item.separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.text.c_str());
      if (!item.separator) {
        g_object_set_data(G_OBJECT(widget), kIndexKey, GUINT_TO_POINTER(popup->ids.size()));
        popup->ids.push_back(std::move(item.id));
        g_signal_connect(widget, "activate", G_CALLBACK(on_item_activate), menu);
      }
      gtk_widget_show(widget);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
    gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET(window), nullptr);
    // The menu is let go after it closes, once a chosen item has been reported (a choice is
    // activated after the menu deactivates).
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* closed, gpointer self) {
                       auto* menus = static_cast<GtkContextMenus*>(self);
                       auto* popup = static_cast<Popup*>(g_object_get_data(G_OBJECT(closed), kPopupKey));
                       if (!popup) return;
                       (void)menus->shell().queue_on_main_thread([menus, generation = popup->generation] {
                         if (menus->generation_ == generation) menus->close();
                       });
                     }),
                     this);
    // Destroyed with its window, too.
    g_signal_connect(menu, "destroy", G_CALLBACK(+[](GtkWidget* gone, gpointer self) {
                       auto* menus = static_cast<GtkContextMenus*>(self);
                       if (menus->menu_ == gone) menus->menu_ = nullptr;
                     }),
                     this);
    menu_ = menu;

    // A command has no event of its own to pop up from: the pointer's place over the window
    // stands in for the click that would have opened the menu.
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(surface)));
    double x = 0, y = 0;
    gdk_window_get_device_position_double(surface, pointer, &x, &y, nullptr);
    GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
    trigger->button.window = GDK_WINDOW(g_object_ref(surface));
    trigger->button.time = gtk_get_current_event_time();
    trigger->button.x = x;
    trigger->button.y = y;
    trigger->button.button = GDK_BUTTON_SECONDARY;
    gdk_event_set_device(trigger, pointer);
    GdkRectangle at{static_cast<int>(x), static_cast<int>(y), 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(menu), surface, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
    gdk_event_free(trigger);
    return {};
  }

 private:
  // Drops the open menu, if any, without reporting a choice.
  void close() {
    if (!menu_) return;
    GtkWidget* menu = std::exchange(menu_, nullptr);
    if (auto* popup = static_cast<Popup*>(g_object_get_data(G_OBJECT(menu), kPopupKey))) popup->chosen = nullptr;
    gtk_widget_destroy(menu);
  }

  GtkWidget* menu_ = nullptr;
  uint64_t generation_ = 0;
};

WORKERS_FACILITY("gtk", ContextMenus, GtkContextMenus);

}  // namespace workers::shell::gtk
