/*
 * Each press is dispatched by comparing the combination against the four known constants; a
 * combination matching none of them does nothing.
 */
#include "lib/shortcuts.h"

#include "floating/dock_switch.h"
#include "floating/state.h"
#include "lib/tray.h"
#include "shell/shell.h"
#include "windows/windows.h"

namespace workers::app {

void on_global_shortcut(shell::Shell& app, const shell::KeyCombination& combination, shell::HotkeyState state) {
  // Only presses act, so one press and its release trigger one action.
  if (state == shell::HotkeyState::Released) return;
  if (combination == kPaletteShortcut) {
    windows::toggle_palette(app);
  } else if (combination == kWakeWordShortcut) {
    toggle_wake_word(app);
  } else if (combination == kPauseShortcut) {
    (void)app.emit(kPauseShortcutEvent, nullptr);
  } else if (combination == kFloatingShortcut) {
    // A press that outlives the setting (its removal failed) does nothing.
    if (floating::floating_state_snapshot(app).settings.shortcut) floating::toggle_floating_enabled(app);
  }
}

}  // namespace workers::app
