/*
 * Changes which conversation the dock has open, and shows, hides or drags the floating windows.
 * Store changes happen under the store's mutex, and window calls run only after that lock is
 * released. The command bodies post their work with call_on_main_thread and block for the answer.
 * Revision numbers tie each surface's readiness report to the request that opened it, so a report
 * for an older revision does nothing.
 */
#include "floating/panel.h"

#include "floating/geometry.h"
#include "floating/jobs.h"
#include "floating/state.h"
#include "shell/shell.h"

namespace workers::floating {

Status apply_floating_panel(shell::Shell& app, std::optional<FloatingPanel> panel, bool toggle,
                            std::optional<uint64_t> expected_revision) {
  bool expanded = false;
  {
    auto& store = app.state<FloatingStore>();
    std::lock_guard lock(store.mutex);
    FloatingState& s = store.state;
    // An outdated request came from a state the user has already left behind.
    if (expected_revision && *expected_revision != s.revision) return {};
    // Toggling with the panel already open, e.g. the same worker chosen twice, closes it; while
    // the dock is disabled, any request closes it.
    if (!s.enabled || (toggle && panel == s.panel)) panel.reset();
    s.panel = std::move(panel);
    s.expanded = s.panel.has_value();
    // Bumped even when the panel did not change, so readiness reports still carrying the old
    // revision are ignored by show_floating_panel.
    ++s.revision;
    expanded = s.expanded;
  }
  // Hiding runs outside the lock, and only a closed panel hides; a failed hide returns its error
  // before the state is broadcast.
  if (!expanded) {
    if (auto hidden = hide_floating_chat(app); !hidden.ok()) return hidden;
  }
  emit_floating_state(app);
  return {};
}

Status hide_floating_chat(shell::Shell& app) {
  if (!app.has_window(kChatWindow)) return {};
  return app.hide(kChatWindow);
}

Status set_floating_panel(shell::Shell& app, std::optional<FloatingPanel> panel, bool toggle,
                          std::optional<uint64_t> expected_revision) {
  return call_on_main_thread<void>(app, [panel = std::move(panel), toggle, expected_revision](shell::Shell& app) {
    return apply_floating_panel(app, panel, toggle, expected_revision);
  });
}

Status show_floating_panel(shell::Shell& app, const std::string& window, uint64_t revision) {
  if (window != kChatWindow) return fail(kOnlyChatReports);
  return call_on_main_thread<void>(app, [window, revision](shell::Shell& app) -> Status {
    const FloatingState s = floating_state_snapshot(app);
    // An early or outdated report: the surface reports again for the current revision.
    if (!s.enabled || !s.expanded || s.revision != revision) return {};
    auto visible = app.is_visible(window);
    if (!visible.ok()) return std::move(visible).take_error();
    // Placed only when not yet visible, so an already shown window keeps its position; focus is
    // given either way.
    if (!*visible) {
      if (auto placed = place_floating_chat(app); !placed.ok()) return placed;
      if (auto shown = app.show(window); !shown.ok()) return shown;
    }
    return focus_window(app, window);
  });
}

Status start_floating_drag(shell::Shell& app, const std::string& window) {
  if (window != kDockWindow && window != kChatWindow) return fail(kOnlyFloatingDrags);
  return call_on_main_thread<void>(app, [window](shell::Shell& app) { return app.start_dragging(window); });
}

}  // namespace workers::floating
