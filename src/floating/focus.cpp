/*
 * Records, under the store's lock, whether the main window has the focus; nothing is reapplied
 * here.
 */
#include "floating/focus.h"

#include "floating/state.h"
#include "shell/shell.h"

namespace workers::floating {

void on_main_window_focus(shell::Shell& app, bool focused) {
  auto& store = app.state<FloatingStore>();
  std::lock_guard lock(store.mutex);
  store.state.main_focused = focused;
}

}  // namespace workers::floating
