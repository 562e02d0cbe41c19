// The global shortcuts and their one handler.
#pragma once

#include "floating/dock_switch.h"
#include "shell/hotkeys.h"

namespace workers::app {

inline constexpr const char* kPauseShortcutEvent = "workers://pause-shortcut";

inline constexpr shell::KeyCombination kPaletteShortcut =
    shell::KeyCombination::make(shell::modifier::kControl | shell::modifier::kShift, shell::key::kSpace);
inline constexpr shell::KeyCombination kWakeWordShortcut =
    shell::KeyCombination::make(shell::modifier::kControl | shell::modifier::kAlt, shell::key::kKeyM);
inline constexpr shell::KeyCombination kPauseShortcut =
    shell::KeyCombination::make(shell::modifier::kControl | shell::modifier::kAlt, shell::key::kEscape);
inline constexpr shell::KeyCombination kFloatingShortcut = floating::kFloatingShortcut;

// Presses come on the main thread; releases may come from any thread and are ignored.
void on_global_shortcut(shell::Shell& app, const shell::KeyCombination& combination, shell::HotkeyState state);

}  // namespace workers::app
