#include "lib/shortcuts.h"

#include "lib/tray.h"
#include "windows/windows.h"

namespace workers::app {

void on_global_shortcut(shell::Shell& app, const shell::KeyCombination& combination, shell::HotkeyState state) {
  if (state == shell::HotkeyState::Released) return;
  if (combination == kPaletteShortcut) {
    windows::toggle_palette(app);
  } else if (combination == kWakeWordShortcut) {
    toggle_wake_word(app);
  } else if (combination == kPauseShortcut) {
    (void)app.emit(kPauseShortcutEvent, nullptr);
  }
}

}  // namespace workers::app
