// The simulated tray: the icon's spec, menu choices and icon events.
#pragma once

#include <optional>

#include "shell/sim/sim_shell.h"
#include "shell/tray.h"

namespace workers::shell::sim {

class SimTray final : public Tray {
 public:
  explicit SimTray(Shell& shell) : Tray(shell) {}

  // Chooses a menu item (a check item flips its mark first); a disabled one does nothing.
  void choose(const std::string& id);
  void send_icon_event(const TrayIconEvent& event);

  std::optional<TraySpec> spec() const { return spec_; }
  std::string tooltip() const { return tooltip_; }
  const MenuItemSpec* item(const std::string& id) const;

 protected:
  Status create_impl(TraySpec spec) override;
  Status set_tooltip_impl(const std::string& text) override;
  Status set_menu_item_text_impl(const std::string& id, const std::string& text) override;
  Status set_menu_item_enabled_impl(const std::string& id, bool enabled) override;
  Status set_menu_item_checked_impl(const std::string& id, bool checked) override;
  Result<bool> menu_item_checked_impl(const std::string& id) override;

 private:
  SimShell& sim() const { return static_cast<SimShell&>(shell()); }
  MenuItemSpec* find(const std::string& id);

  std::optional<TraySpec> spec_;
  std::string tooltip_;
};

inline SimTray& tray(SimShell& sim) { return static_cast<SimTray&>(shell::tray(sim)); }

}  // namespace workers::shell::sim
