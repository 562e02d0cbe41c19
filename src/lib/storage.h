// Forgetting the session: what the shell remembers of refreshes, and every window's browsing data.
#pragma once

#include "runtime/result.h"
#include "shell/shell.h"

namespace workers::app {

// Runs off the main thread: it waits for a refresh in progress to finish.
Status clear_webview_storage(shell::Shell& app);

}  // namespace workers::app
