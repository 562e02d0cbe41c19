// The tray icon: an application indicator (a StatusNotifierItem on the session bus, with
// its menu exported over dbusmenu) holding a GtkMenu. The indicator reports no clicks on
// the icon itself, so a tray's icon handler never runs on this desktop: only menu choices
// reach the program.
#include <fcntl.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "shell/gtk/platform.h"
#include "shell/tray.h"

namespace workers::shell::gtk {

namespace {

constexpr const char* kNoTray = "no tray icon";
// Shown by hosts when neither the tray nor the program has an icon of its own.
constexpr const char* kFallbackIconName = "application-x-executable";

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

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

// The folder beside the single-instance socket: created owner-only, and refused when it is a
// link, another user's, or open to others.
Result<std::filesystem::path> private_runtime_dir(const std::string& identifier) {
  std::filesystem::path dir = InstanceGuard::default_dir(identifier);
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text("cannot create " + dir.native()));
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) return fail(errno_text("cannot inspect " + dir.native()));
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0)
    return fail(dir.native() + " is not a private folder of this user");
  return dir;
}

// The indicator takes an image by its path: the PNG goes into an owner-only file, written
// under a temporary name and renamed so a host never reads half of it.
Result<std::filesystem::path> write_icon(const std::string& identifier, const std::string& tray_id,
                                         const std::vector<uint8_t>& png) {
  auto dir = private_runtime_dir(identifier);
  if (!dir.ok()) return std::move(dir).take_error();
  std::string name;
  for (char c : tray_id) name.push_back(g_ascii_isalnum(c) || c == '-' || c == '_' ? c : '_');
  std::filesystem::path target = *dir / ("tray-" + name + ".png");
  std::string temp = (*dir / ("tray-" + name + ".XXXXXX")).native();
  int fd = mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return fail(errno_text("cannot write the tray icon"));
  std::size_t done = 0;
  while (done < png.size()) {
    ssize_t n = write(fd, png.data() + done, png.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string error = errno_text("cannot write the tray icon");
      close(fd);
      unlink(temp.c_str());
      return fail(error);
    }
    done += static_cast<std::size_t>(n);
  }
  if (close(fd) != 0 || rename(temp.c_str(), target.c_str()) != 0) {
    std::string error = errno_text("cannot write the tray icon");
    unlink(temp.c_str());
    return fail(error);
  }
  return target;
}

bool decodes_as_image(const std::vector<uint8_t>& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  // A failed write closes the loader itself.
  bool ok = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr) && gdk_pixbuf_loader_get_pixbuf(loader);
  g_object_unref(loader);
  return ok;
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
    if (indicator_) g_object_unref(indicator_);
    if (menu_) {
      gtk_widget_destroy(menu_);
      g_object_unref(menu_);
    }
    if (accel_group_) g_object_unref(accel_group_);
    if (!icon_file_.empty()) unlink(icon_file_.c_str());
  }
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  Status build(TraySpec spec, const std::string& identifier, const std::vector<uint8_t>& window_icon) {
    on_menu_ = std::move(spec.on_menu);

    // An unattached group: its accelerators are drawn beside the items (and exported to the
    // host) but bind no key, since no window carries the group.
    accel_group_ = gtk_accel_group_new();
    menu_ = gtk_menu_new();
    g_object_ref_sink(menu_);
    for (const auto& entry : spec.menu) add_item(entry);
    gtk_widget_show_all(menu_);

    const std::vector<uint8_t>& png = spec.icon_png.empty() ? window_icon : spec.icon_png;
    std::string icon = kFallbackIconName;
    if (!png.empty()) {
      if (!decodes_as_image(png)) return fail("the tray icon image cannot be decoded");
      auto written = write_icon(identifier, spec.id, png);
      if (!written.ok()) return std::move(written).take_error();
      icon_file_ = *written;
      icon = icon_file_.native();
    }

    indicator_ = app_indicator_new(spec.id.c_str(), icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!indicator_) return fail("the tray icon cannot be created");
    if (!icon_file_.empty()) app_indicator_set_icon_theme_path(indicator_, icon_file_.parent_path().c_str());
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    if (!spec.tooltip.empty()) set_tooltip(spec.tooltip);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return {};
  }

  void set_tooltip(const std::string& text) {
    // The item's title is what panels show on hovering; without a panel's host the indicator
    // falls back to a status icon and gives it the title as well.
    app_indicator_set_title(indicator_, text.c_str());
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
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  GtkAccelGroup* accel_group_ = nullptr;
  std::vector<std::unique_ptr<Item>> items_;
  std::function<void(Shell&, const std::string&)> on_menu_;
  std::filesystem::path icon_file_;
};

class GtkTray final : public Tray {
 public:
  explicit GtkTray(Shell& shell) : Tray(shell) {}

 protected:
  Status create_impl(TraySpec spec) override {
    // A new icon replaces the old one, which goes first: it would take the icon file with it.
    icon_.reset();
    auto& gtk = static_cast<GtkShell&>(shell());
    auto icon = std::make_unique<TrayIcon>(&gtk);
    // A failed build releases what it made so far; no icon is left behind.
    if (auto built = icon->build(std::move(spec), gtk.context().identifier, gtk.context().window_icon_png);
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
