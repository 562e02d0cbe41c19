// The dock's window work reaches the main thread only through main-thread jobs: the
// caller (a command's worker, the pointer watcher) posts the job and blocks for its
// answer. A call made on the main thread runs the job at once. The answers besides the
// job's own: the loop's error when it no longer takes jobs, and "receiving on a closed
// channel" when a posted job was dropped unrun.
#pragma once

#include "runtime/result.h"
#include "shell/shell.h"

namespace workers::floating {

using shell::call_on_main_thread;

// Places the dock: on the first layout report the monitor is chosen anew, later the dock
// keeps its monitor, edge x and vertical centre.
Status place_dock_on_main_thread(shell::Shell& app, bool first_report);

}  // namespace workers::floating
