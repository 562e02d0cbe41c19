#include "lib/storage.h"

#include "auth_refresh/refresh_state.h"
#include "windows/labels.h"

namespace workers::app {

Status clear_webview_storage(shell::Shell& app) {
  auth_refresh::clear_refresh_state(app.state<auth_refresh::RefreshState>());
  for (const char* label : windows::kWindowLabels) {
    if (!app.has_window(label)) continue;
    if (auto cleared = app.clear_browsing_data(label); !cleared.ok()) return cleared;
  }
  return {};
}

}  // namespace workers::app
