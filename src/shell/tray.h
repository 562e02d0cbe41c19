// The tray icon and its menu.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shell/facility.h"

namespace workers::shell {

struct MenuItemSpec {
  enum class Kind { Normal, Check, Separator };
  std::string id;
  std::string text;
  std::string accelerator;  // a label shown beside the text; binds no key
  Kind kind = Kind::Normal;
  bool enabled = true;
  bool checked = false;
};

struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  enum class ButtonState { Up, Down };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  ButtonState state = ButtonState::Up;
};

struct TraySpec {
  std::string id;
  std::string tooltip;
  std::vector<uint8_t> icon_png;  // empty: the window icon
  std::vector<MenuItemSpec> menu;
  // A chosen check item has flipped its own mark before this is called.
  std::function<void(Shell&, const std::string& item_id)> on_menu;
  std::function<void(Shell&, const TrayIconEvent&)> on_icon;
};

class Tray : public Facility {
 public:
  // A new icon replaces the one before it.
  Status create(TraySpec spec);
  Status set_tooltip(const std::string& text);
  Status set_menu_item_text(const std::string& id, const std::string& text);
  Status set_menu_item_enabled(const std::string& id, bool enabled);
  // Changes the mark without reporting a choice.
  Status set_menu_item_checked(const std::string& id, bool checked);
  Result<bool> menu_item_checked(const std::string& id);

 protected:
  using Facility::Facility;
  // Each runs on the main thread.
  virtual Status create_impl(TraySpec spec) = 0;
  virtual Status set_tooltip_impl(const std::string& text) = 0;
  virtual Status set_menu_item_text_impl(const std::string& id, const std::string& text) = 0;
  virtual Status set_menu_item_enabled_impl(const std::string& id, bool enabled) = 0;
  virtual Status set_menu_item_checked_impl(const std::string& id, bool checked) = 0;
  virtual Result<bool> menu_item_checked_impl(const std::string& id) = 0;
};

inline Tray& tray(Shell& shell) { return shell.facility<Tray>(); }

}  // namespace workers::shell
