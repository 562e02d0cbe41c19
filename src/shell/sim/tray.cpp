/*
 * Keeps the tray spec passed to create as the simulated tray's whole state: the setters look up
 * menu items by id in it and edit them in place, and tests read them back through item(). Each
 * call from the shell first logs itself through the sim shell's record, so an injected failure
 * returns before anything changes. choose and send_icon_event play the user's part by calling the
 * handlers stored in that spec with the shell.
 */
#include "shell/sim/tray.h"

namespace workers::shell::sim {

WORKERS_FACILITY("sim", Tray, SimTray);

void SimTray::choose(const std::string& id) {
  MenuItemSpec* item = find(id);
  // With no tray created, an unknown id or a disabled item, this returns quietly and logs nothing.
  if (!item || !item->enabled || !spec_) return;
  if (item->kind == MenuItemSpec::Kind::Check) item->checked = !item->checked;
  // The handler is copied out first, because the handler may create the tray again, and that
  // reassigns spec_ and would destroy the function being called.
  auto handler = spec_->on_menu;
  if (handler) handler(shell(), id);
}

void SimTray::send_icon_event(const TrayIconEvent& event) {
  if (spec_ && spec_->on_icon) spec_->on_icon(shell(), event);
}

MenuItemSpec* SimTray::find(const std::string& id) {
  // Items are matched in menu order, so with duplicate ids the first one wins; the pointer into
  // spec_ no longer holds once a later create replaces the spec.
  if (!spec_) return nullptr;
  for (auto& item : spec_->menu)
    if (item.id == id) return &item;
  return nullptr;
}

const MenuItemSpec* SimTray::item(const std::string& id) const { return const_cast<SimTray*>(this)->find(id); }

Status SimTray::create_impl(TraySpec spec) {
  // Logged before anything is stored, so an injected failure keeps the previous spec; a later
  // create replaces the whole spec and tooltip.
  if (auto s = sim().record("create_tray", spec.id); !s.ok()) return s;
  tooltip_ = spec.tooltip;
  spec_ = std::move(spec);
  return {};
}

Status SimTray::set_tooltip_impl(const std::string& text) {
  if (auto s = sim().record("set_tray_tooltip", text); !s.ok()) return s;
  // Before any create, the call is still logged and then fails.
  if (!spec_) return fail("no tray icon");
  tooltip_ = text;
  return {};
}

// Shared body of the item setters: log with the id, fail if the item is missing, apply `body` to
// `item`, then succeed.
#define SIM_ITEM_OP(call, id, body)                       \
  if (auto s = sim().record(call, id); !s.ok()) return s; \
  MenuItemSpec* item = find(id);                          \
  if (!item) return fail("menu item not found: " + (id)); \
  body;                                                   \
  return {};

Status SimTray::set_menu_item_text_impl(const std::string& id, const std::string& text) {
  SIM_ITEM_OP("set_menu_item_text", id, item->text = text)
}
Status SimTray::set_menu_item_enabled_impl(const std::string& id, bool enabled) {
  SIM_ITEM_OP("set_menu_item_enabled", id, item->enabled = enabled)
}
Status SimTray::set_menu_item_checked_impl(const std::string& id, bool checked) {
  SIM_ITEM_OP("set_menu_item_checked", id, item->checked = checked)
}
#undef SIM_ITEM_OP

Result<bool> SimTray::menu_item_checked_impl(const std::string& id) {
  if (auto s = sim().record("menu_item_checked", id); !s.ok()) return std::move(s).take_error();
  MenuItemSpec* item = find(id);
  if (!item) return fail("menu item not found: " + id);
  return item->checked;
}

}  // namespace workers::shell::sim
