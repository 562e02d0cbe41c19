// How the dock follows the focus of the main window.
#pragma once

namespace workers::shell {
class Shell;
}

namespace workers::floating {

// On the main thread, after the main window gained or lost the focus.
void on_main_window_focus(shell::Shell& app, bool focused);

}  // namespace workers::floating
