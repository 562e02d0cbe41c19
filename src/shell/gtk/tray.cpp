// The tray icon: a StatusNotifierItem of our own on the session bus, its GtkMenu exported
// over dbusmenu, for a panel's status-notifier host; and where no watcher runs or the one
// that runs has no host, an XEmbed icon (GTK's status icon) in the desktop's notification
// area, never both at once. Either way a left click reaches the icon handler and a right
// click opens the menu.
#include <libdbusmenu-glib/server.h>
#include <libdbusmenu-gtk/parser.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/gtk/platform.h"
#include "shell/gtk/status_notifier.h"
#include "shell/tray.h"

namespace workers::shell::gtk {

namespace {

constexpr const char* kNoTray = "no tray icon";
// Shown by hosts when neither the tray nor the program has an icon of its own.
constexpr const char* kFallbackIconName = "application-x-executable";
// Where the menu is served, named to hosts by the item's Menu property.
constexpr const char* kMenuPath = "/MenuBar";

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(g_ascii_tolower(c));
  return text;
}

// Menu labels take "_" as a mnemonic marker; a text is shown as written.
std::string escape_mnemonics(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '_') out.push_back('_');
    out.push_back(c);
  }
  return out;
}

// "CmdOrCtrl+Shift+Space" and the like, as a key and modifiers for the label beside an item.
bool parse_accelerator(const std::string& text, guint& key, GdkModifierType& mods) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t plus = text.find('+', start);
    parts.push_back(text.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  unsigned m = 0;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string p = lower(parts[i]);
    if (p == "cmdorctrl" || p == "commandorcontrol" || p == "ctrl" || p == "control") {
      m |= GDK_CONTROL_MASK;
    } else if (p == "shift") {
      m |= GDK_SHIFT_MASK;
    } else if (p == "alt" || p == "option") {
      m |= GDK_MOD1_MASK;
    } else if (p == "super" || p == "meta" || p == "cmd" || p == "command") {
      m |= GDK_SUPER_MASK;
    } else {
      return false;
    }
  }
  const std::string& name = parts.back();
  if (name.empty()) return false;
  std::string l = lower(name);
  if (name.size() == 1) {
    key = gdk_keyval_to_lower(gdk_unicode_to_keyval(static_cast<guchar>(name[0])));
  } else if (l == "esc" || l == "escape") {
    key = GDK_KEY_Escape;
  } else if (l == "enter" || l == "return") {
    key = GDK_KEY_Return;
  } else if (l == "pageup") {
    key = GDK_KEY_Page_Up;
  } else if (l == "pagedown") {
    key = GDK_KEY_Page_Down;
  } else if (l == "plus") {
    key = GDK_KEY_plus;
  } else {
    // Key names as X spells them: "space", "Tab", "Up", "F5", "Delete".
    key = gdk_keyval_from_name(name.c_str());
    if (key == GDK_KEY_VoidSymbol) key = gdk_keyval_from_name(l.c_str());
    if (key == GDK_KEY_VoidSymbol && l.size() > 1) {
      std::string title = l;
      title[0] = static_cast<char>(g_ascii_toupper(title[0]));
      key = gdk_keyval_from_name(title.c_str());
    }
  }
  if (key == 0 || key == GDK_KEY_VoidSymbol) return false;
  mods = static_cast<GdkModifierType>(m);
  return true;
}

GdkPixbuf* decode_image(const std::vector<uint8_t>& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  // A failed write closes the loader itself.
  GdkPixbuf* image = nullptr;
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr))
    image = gdk_pixbuf_loader_get_pixbuf(loader);
  if (image) g_object_ref(image);
  g_object_unref(loader);
  return image;
}

std::optional<TrayIconEvent::Button> button_of(guint button) {
  switch (button) {
    case 1: return TrayIconEvent::Button::Left;
    case 2: return TrayIconEvent::Button::Middle;
    case 3: return TrayIconEvent::Button::Right;
    default: return std::nullopt;
  }
}

}  // namespace

class TrayIcon {
 public:
  struct Item {
    TrayIcon* tray = nullptr;
    std::string id;
    MenuItemSpec::Kind kind = MenuItemSpec::Kind::Normal;
    GtkWidget* widget = nullptr;
    gulong handler = 0;
  };

  explicit TrayIcon(GtkShell* shell) : shell_(shell) {}
  ~TrayIcon() {
    // The item first: after it no host's call reaches this icon.
    item_.reset();
    if (status_icon_) g_object_unref(status_icon_);
    if (menu_server_) g_object_unref(menu_server_);
    if (image_) g_object_unref(image_);
    if (menu_) {
      gtk_widget_destroy(menu_);
      g_object_unref(menu_);
    }
    if (accel_group_) g_object_unref(accel_group_);
  }
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  Status build(TraySpec spec, const std::string& title, const std::vector<uint8_t>& window_icon) {
    on_menu_ = std::move(spec.on_menu);
    on_icon_ = std::move(spec.on_icon);
    title_ = title;
    tooltip_ = spec.tooltip;

    // An unattached group: its accelerators are drawn beside the items (and exported to the
    // host) but bind no key, since no window carries the group.
    accel_group_ = gtk_accel_group_new();
    menu_ = gtk_menu_new();
    g_object_ref_sink(menu_);
    for (const auto& entry : spec.menu) add_item(entry);
    gtk_widget_show_all(menu_);

    const std::vector<uint8_t>& png = spec.icon_png.empty() ? window_icon : spec.icon_png;
    if (!png.empty() && !(image_ = decode_image(png))) return fail("the tray icon image cannot be decoded");

    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
      // No session bus, so no panel can reach an item: the notification area is all there is.
      g_error_free(error);
      use_status_icon(true);
      return {};
    }
    // Served from the menu itself: a text, an enabled flag or a check mark changed on an item
    // reaches the host at once, and a host's choice activates the item.
    menu_server_ = dbusmenu_server_new(kMenuPath);
    DbusmenuMenuitem* root = dbusmenu_gtk_parse_menu_structure(menu_);
    dbusmenu_server_set_root(menu_server_, root);
    g_object_unref(root);

    ItemLook look{spec.id, title, tooltip_, image_ ? "" : kFallbackIconName, {}, kMenuPath};
    if (image_) {
      look.pixmaps.push_back(item_pixmap(gdk_pixbuf_read_pixels(image_), gdk_pixbuf_get_width(image_),
                                         gdk_pixbuf_get_height(image_), gdk_pixbuf_get_rowstride(image_),
                                         gdk_pixbuf_get_n_channels(image_)));
    }
    StatusNotifierItem::Handlers handlers;
    handlers.activate = [this](int x, int y) { on_item_activate(x, y); };
    handlers.secondary_activate = [this](int, int) {
      report({TrayIconEvent::Kind::Click, TrayIconEvent::Button::Middle, TrayIconEvent::ButtonState::Up});
    };
    handlers.context_menu = [this](int, int) {
      report({TrayIconEvent::Kind::Click, TrayIconEvent::Button::Right, TrayIconEvent::ButtonState::Up});
      popup_menu(nullptr);
    };
    // Shown by a panel's host, or else in the notification area.
    handlers.shown = [this](bool shown) { use_status_icon(!shown); };
    auto item = StatusNotifierItem::serve(bus, std::move(look), std::move(handlers));
    g_object_unref(bus);
    if (!item.ok()) return std::move(item).take_error();
    item_ = std::move(*item);
    return {};
  }

  void set_tooltip(const std::string& text) {
    tooltip_ = text;
    if (item_) item_->set_tooltip(text);
    if (status_icon_) {
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      gtk_status_icon_set_tooltip_text(status_icon_, text.empty() ? nullptr : text.c_str());
      G_GNUC_END_IGNORE_DEPRECATIONS
    }
  }

  Item* find(const std::string& id) {
    for (auto& item : items_)
      if (item->id == id && item->kind != MenuItemSpec::Kind::Separator) return item.get();
    return nullptr;
  }

  // Changes the mark without the change reaching the menu handler.
  void set_checked(Item& item, bool checked) {
    if (item.kind != MenuItemSpec::Kind::Check) return;
    // gtk_check_menu_item_set_active emits "activate" itself.
    g_signal_handler_block(item.widget, item.handler);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item.widget), checked);
    g_signal_handler_unblock(item.widget, item.handler);
  }

  static bool checked(const Item& item) {
    return item.kind == MenuItemSpec::Kind::Check && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item.widget));
  }

 private:
  void report(const TrayIconEvent& event) {
    if (on_icon_) shell_->guarded([&] { on_icon_(*shell_, event); });
  }

  // A host sends one activation per click, some one per press, so a double click comes as
  // two or three: all but the first are the double click, and only the first shows a window.
  void on_item_activate(int x, int y) {
    gint time_ms = 400, distance = 5;
    g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &time_ms, "gtk-double-click-distance",
                 &distance, nullptr);
    const bool repeat = activations_.repeat(g_get_monotonic_time(), x, y, int64_t{time_ms} * 1000, distance);
    using E = TrayIconEvent;
    report(repeat ? E{E::Kind::DoubleClick, E::Button::Left} : E{E::Kind::Click, E::Button::Left, E::ButtonState::Up});
  }

  // At the pointer: with the click that asked for it, or where the pointer is now for a host
  // that asks over the bus.
  void popup_menu(const GdkEvent* trigger) {
    if (trigger) {
      gtk_menu_popup_at_pointer(GTK_MENU(menu_), trigger);
      return;
    }
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    GdkScreen* screen = nullptr;
    GdkRectangle at{0, 0, 1, 1};
    gdk_device_get_position(pointer, &screen, &at.x, &at.y);
    gtk_menu_popup_at_rect(GTK_MENU(menu_), gdk_screen_get_root_window(screen), &at, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, nullptr);
  }

  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  void use_status_icon(bool use) {
    if (use && !status_icon_) {
      status_icon_ =
          image_ ? gtk_status_icon_new_from_pixbuf(image_) : gtk_status_icon_new_from_icon_name(kFallbackIconName);
      gtk_status_icon_set_title(status_icon_, title_.c_str());
      if (!tooltip_.empty()) gtk_status_icon_set_tooltip_text(status_icon_, tooltip_.c_str());
      g_signal_connect(status_icon_, "button-press-event", G_CALLBACK(on_status_button), this);
      g_signal_connect(status_icon_, "button-release-event", G_CALLBACK(on_status_button), this);
    }
    if (status_icon_) gtk_status_icon_set_visible(status_icon_, use);
  }
  G_GNUC_END_IGNORE_DEPRECATIONS

  // The notification area's clicks as they come: each press and release, a double click on
  // its second press. The release that ends a double click is part of it, so a double click
  // reports one released click, not two.
  static gboolean on_status_button(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<TrayIcon*>(data);
    auto button = button_of(event->button);
    if (!button) return FALSE;
    using E = TrayIconEvent;
    switch (event->type) {
      case GDK_BUTTON_PRESS:
        self->report({E::Kind::Click, *button, E::ButtonState::Down});
        break;
      case GDK_2BUTTON_PRESS:
        self->ends_double_click_ = event->button;
        self->report({E::Kind::DoubleClick, *button});
        break;
      case GDK_3BUTTON_PRESS:
        self->ends_double_click_ = event->button;
        break;
      case GDK_BUTTON_RELEASE:
        if (self->ends_double_click_ == event->button) {
          self->ends_double_click_ = 0;
          break;
        }
        self->report({E::Kind::Click, *button, E::ButtonState::Up});
        if (*button == E::Button::Right) self->popup_menu(reinterpret_cast<GdkEvent*>(event));
        break;
      default:
        break;
    }
    // Handled: the status icon's own activate and popup-menu signals stay quiet.
    return TRUE;
  }

  static void on_activate(GtkMenuItem*, gpointer data) {
    auto* item = static_cast<Item*>(data);
    TrayIcon* tray = item->tray;
    // A disabled item is never a choice, even when the host reports one for it; a check
    // item has already flipped its mark by now, so put it back.
    if (!gtk_widget_is_sensitive(item->widget)) {
      if (item->kind == MenuItemSpec::Kind::Check) tray->set_checked(*item, !checked(*item));
      return;
    }
    if (!tray->on_menu_) return;
    std::string id = item->id;
    tray->shell_->guarded([&] { tray->on_menu_(*tray->shell_, id); });
  }

  void add_item(const MenuItemSpec& spec) {
    auto item = std::make_unique<Item>();
    item->tray = this;
    item->id = spec.id;
    item->kind = spec.kind;
    if (spec.kind == MenuItemSpec::Kind::Separator) {
      item->widget = gtk_separator_menu_item_new();
    } else {
      std::string label = escape_mnemonics(spec.text);
      item->widget = spec.kind == MenuItemSpec::Kind::Check ? gtk_check_menu_item_new_with_mnemonic(label.c_str())
                                                            : gtk_menu_item_new_with_mnemonic(label.c_str());
      if (spec.kind == MenuItemSpec::Kind::Check)
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item->widget), spec.checked);
      gtk_widget_set_sensitive(item->widget, spec.enabled);
      guint key = 0;
      GdkModifierType mods{};
      if (!spec.accelerator.empty() && parse_accelerator(spec.accelerator, key, mods))
        gtk_widget_add_accelerator(item->widget, "activate", accel_group_, key, mods, GTK_ACCEL_VISIBLE);
      // Connected after the initial mark is set, so building the menu reports no choice.
      item->handler = g_signal_connect(item->widget, "activate", G_CALLBACK(on_activate), item.get());
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item->widget);
    items_.push_back(std::move(item));
  }

  GtkShell* shell_;
  GtkWidget* menu_ = nullptr;
  GtkAccelGroup* accel_group_ = nullptr;
  std::vector<std::unique_ptr<Item>> items_;
  std::function<void(Shell&, const std::string&)> on_menu_;
  std::function<void(Shell&, const TrayIconEvent&)> on_icon_;
  std::string title_;  // the program's name, where a host names the icon
  std::string tooltip_;
  GdkPixbuf* image_ = nullptr;  // none: the fallback icon name
  DbusmenuServer* menu_server_ = nullptr;
  std::unique_ptr<StatusNotifierItem> item_;
  GtkStatusIcon* status_icon_ = nullptr;  // made when no panel's host shows the item
  ActivationFilter activations_;
  guint ends_double_click_ = 0;  // the button whose next release ends a double click
};

class GtkTray final : public Tray {
 public:
  explicit GtkTray(Shell& shell) : Tray(shell) {}

 protected:
  Status create_impl(TraySpec spec) override {
    // A new icon replaces the old one, which goes first: both would serve the same paths.
    icon_.reset();
    auto& gtk = static_cast<GtkShell&>(shell());
    auto icon = std::make_unique<TrayIcon>(&gtk);
    // A failed build releases what it made so far; no icon is left behind.
    if (auto built = icon->build(std::move(spec), gtk.context().product_name, gtk.context().window_icon_png);
        !built.ok())
      return built;
    icon_ = std::move(icon);
    return {};
  }

  Status set_tooltip_impl(const std::string& text) override {
    if (!icon_) return fail(kNoTray);
    icon_->set_tooltip(text);
    return {};
  }

  Status set_menu_item_text_impl(const std::string& id, const std::string& text) override {
    auto item = find(id);
    if (!item.ok()) return std::move(item).take_error();
    // Replaces the label's text only: the accelerator beside it stays.
    gtk_menu_item_set_label(GTK_MENU_ITEM((*item)->widget), escape_mnemonics(text).c_str());
    return {};
  }

  Status set_menu_item_enabled_impl(const std::string& id, bool enabled) override {
    auto item = find(id);
    if (!item.ok()) return std::move(item).take_error();
    gtk_widget_set_sensitive((*item)->widget, enabled);
    return {};
  }

  Status set_menu_item_checked_impl(const std::string& id, bool checked) override {
    auto item = find(id);
    if (!item.ok()) return std::move(item).take_error();
    icon_->set_checked(**item, checked);
    return {};
  }

  Result<bool> menu_item_checked_impl(const std::string& id) override {
    auto item = find(id);
    if (!item.ok()) return std::move(item).take_error();
    return TrayIcon::checked(**item);
  }

 private:
  Result<TrayIcon::Item*> find(const std::string& id) {
    if (!icon_) return fail(kNoTray);
    auto* item = icon_->find(id);
    if (!item) return fail("menu item not found: " + id);
    return item;
  }

  std::unique_ptr<TrayIcon> icon_;
};

WORKERS_FACILITY("gtk", Tray, GtkTray);

}  // namespace workers::shell::gtk
