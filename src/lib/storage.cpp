/*
 * Clears the refresh state through the auth refresh module, using the shell's spawner, and then
 * each open window's browsing data, passing the final status to `done`.
 */
#include "lib/storage.h"

#include "auth_refresh/refresh_state.h"
#include "windows/labels.h"

namespace workers::app {

namespace {

Status clear_browsing_data(shell::Shell& app) {
  for (const char* label : windows::kWindowLabels) {
    if (!app.has_window(label)) continue;
    // Stops at the first window that fails, so later windows keep their data.
    if (auto cleared = app.clear_browsing_data(label); !cleared.ok()) return cleared;
  }
  return {};
}

}  // namespace

void clear_webview_storage(shell::Shell& app, UniqueFunction<void(Status)> done) {
  auth_refresh::clear_refresh_state(
      app.state<auth_refresh::RefreshState>(), [&app](Job job) { app.spawn(std::move(job)); },
      [&app, done = std::move(done)]() mutable { done(clear_browsing_data(app)); });
}

}  // namespace workers::app
