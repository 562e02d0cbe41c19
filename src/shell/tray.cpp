/*
 * Forwards each public tray call to its matching _impl virtual through on_main and passes back the
 * Status or Result that the implementation produces. create moves the spec into its lambda, while
 * the other methods capture their arguments by reference.
 */
#include "shell/tray.h"

namespace workers::shell {

Status Tray::create(TraySpec spec) {
  return on_main([this, spec = std::move(spec)]() mutable { return create_impl(std::move(spec)); });
}
Status Tray::set_tooltip(const std::string& text) { return on_main([&] { return set_tooltip_impl(text); }); }
Status Tray::set_menu_item_text(const std::string& id, const std::string& text) {
  return on_main([&] { return set_menu_item_text_impl(id, text); });
}
Status Tray::set_menu_item_enabled(const std::string& id, bool enabled) {
  return on_main([&] { return set_menu_item_enabled_impl(id, enabled); });
}
Status Tray::set_menu_item_checked(const std::string& id, bool checked) {
  return on_main([&] { return set_menu_item_checked_impl(id, checked); });
}
Result<bool> Tray::menu_item_checked(const std::string& id) {
  return on_main([&] { return menu_item_checked_impl(id); });
}

}  // namespace workers::shell
