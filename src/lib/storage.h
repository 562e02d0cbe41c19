// Forgetting the session: what the shell remembers of refreshes, and every window's browsing data.
#pragma once

#include "runtime/result.h"
#include "runtime/unique_function.h"
#include "shell/shell.h"

namespace workers::app {

// Waits for a refresh in progress to finish without holding a thread, then empties the
// broker's memory and every window's browsing data, and calls `done` with the outcome
// (on this thread when no refresh is in progress, else on a worker thread).
void clear_webview_storage(shell::Shell& app, UniqueFunction<void(Status)> done);

}  // namespace workers::app
