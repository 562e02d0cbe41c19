// Whether the dock is shown, its reveal state while it auto-hides, and the layout its
// interface reports. Window work runs on the main thread.
#pragma once

#include <cstdint>

#include "floating/state.h"
#include "runtime/result.h"

namespace workers::shell {
class Shell;
}

namespace workers::floating {

// The dock is on, its interface has reported its layout, the main window does not hide
// it, and it has something to show (an open panel, activity, or it shows regardless).
// The pointer watcher acts under the same rule.
bool dock_should_show(const FloatingState& state);

// Shows or hides the dock by dock_should_show; a dock about to hide closes its panel
// first. A dock already as it should be receives no window call. A dock switched on loads
// its two pages first, if they have not loaded. Main thread.
Status apply_dock_visibility(shell::Shell& app);

// Loads the dock's and the conversation window's pages once the dock is on: until then
// neither holds a page. Main thread.
Status load_dock_pages_when_on(shell::Shell& app, const FloatingState& state);

// Stores the flag, lets pointer input pass through a dock that is not revealed, and
// broadcasts. Main thread.
Status set_dock_revealed(shell::Shell& app, bool revealed);

// The dock's interface reports the height it needs (logical pixels). The first report
// places the dock by the `screen` setting and lets it be shown; later ones grow or
// shrink it about its centre. Called off the main thread.
Status set_floating_layout(shell::Shell& app, uint32_t rail_height);

Status apply_dock_visibility_on_main_thread(shell::Shell& app);

// A dock that stands on no monitor (its monitor was unplugged) goes back onto the primary
// one, centred at its edge, with one line on standard error after `prefix`. Main thread.
Status place_lost_dock(shell::Shell& app, const FloatingState& state, const char* prefix);

// The monitors changed: a shown dock left on none is placed back. The pointer watcher
// does the same at its next step, but with the default settings it takes none. Main thread.
void on_monitors_changed(shell::Shell& app);

}  // namespace workers::floating
