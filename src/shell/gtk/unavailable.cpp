// The tray, global hotkeys and file dialogs are not built on this desktop yet: each answers
// an error, which the program reports and goes on without.
#include "shell/gtk/backend.h"

namespace workers::shell::gtk {

namespace {
constexpr const char* kNoTray = "the tray is not available yet";
constexpr const char* kNoHotkeys = "global shortcuts are not available yet";
constexpr const char* kNoDialogs = "file dialogs are not available yet";
}  // namespace

Status GtkShell::create_tray_impl(TraySpec) { return fail(kNoTray); }
Status GtkShell::set_tray_tooltip_impl(const std::string&) { return fail(kNoTray); }
Status GtkShell::set_menu_item_text_impl(const std::string&, const std::string&) { return fail(kNoTray); }
Status GtkShell::set_menu_item_enabled_impl(const std::string&, bool) { return fail(kNoTray); }
Status GtkShell::set_menu_item_checked_impl(const std::string&, bool) { return fail(kNoTray); }
Result<bool> GtkShell::menu_item_checked_impl(const std::string&) { return fail(kNoTray); }

Status GtkShell::register_hotkey_impl(const KeyCombination&) { return fail(kNoHotkeys); }
Status GtkShell::unregister_hotkey_impl(const KeyCombination&) { return fail(kNoHotkeys); }

Status GtkShell::show_file_dialog_impl(FileDialogOptions, DialogCallback) { return fail(kNoDialogs); }

}  // namespace workers::shell::gtk
