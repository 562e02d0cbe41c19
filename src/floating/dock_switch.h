// Switching the dock on and off, the interface's activity reports, a new settings
// record, and the global shortcut Ctrl+Alt+W that follows the `shortcut` setting.
#pragma once

#include <filesystem>

#include "floating/records.h"
#include "runtime/result.h"
#include "shell/key_combination.h"

namespace workers::shell {
class Shell;
}

namespace workers::floating {

inline constexpr shell::KeyCombination kFloatingShortcut =
    shell::KeyCombination::make(shell::modifier::kControl | shell::modifier::kAlt, shell::key::kKeyW);

// The per-user data folder the two settings files live in.
Result<std::filesystem::path> floating_data_dir(shell::Shell& app);

// Command bodies, called off the main thread.
Status set_floating_enabled(shell::Shell& app, bool enabled);
Status set_floating_activity(shell::Shell& app, bool active, bool attention);
Status set_floating_settings(shell::Shell& app, const FloatingSettings& settings);

// The tray item and Ctrl+Alt+W, on the main thread. Errors go to standard error.
void toggle_floating_enabled(shell::Shell& app);

// Registers or unregisters Ctrl+Alt+W; a failure is printed and nothing else happens.
void set_floating_shortcut_registered(shell::Shell& app, bool registered);

}  // namespace workers::floating
