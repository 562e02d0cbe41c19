/*
 * Decides from a state snapshot whether the dock should show, and applies that to its window. Each
 * function copies what it needs under the store's lock and touches windows only after releasing
 * it. The show path places the dock before showing it. The hide path closes an open conversation
 * before hiding the dock.
 */
#include "floating/visibility.h"

#include <algorithm>
#include <cstdio>

#include "floating/focus.h"
#include "floating/geometry.h"
#include "floating/jobs.h"
#include "floating/panel.h"
#include "shell/shell.h"

namespace workers::floating {

bool dock_should_show(const FloatingState& s) {
  // `ready` is false until the page's first layout report, so a switched-on dock stays hidden
  // until then.
  if (!s.enabled || !s.ready) return false;
  // hideWithMain wins even over an open conversation.
  if (s.settings.hideWithMain && s.main_focused) return false;
  // With onlyWhenActive set, for example, an inactive dock with no conversation stays hidden,
  // while an open conversation keeps it shown.
  return s.expanded || s.active || !s.settings.onlyWhenActive;
}

Status load_dock_pages_when_on(shell::Shell& app, const FloatingState& state) {
  if (!state.enabled) return {};
  // The dock's interface reports its layout before the dock shows, and the conversation
  // window's interface must be there for the first panel.
  for (const char* label : {kDockWindow, kChatWindow}) {
    // A window that does not exist is skipped; the first failing load returns without loading the
    // second page.
    if (!app.has_window(label)) continue;
    if (auto loaded = app.load_page(label); !loaded.ok()) return loaded;
  }
  return {};
}

Status apply_dock_visibility(shell::Shell& app) {
  const FloatingState state = floating_state_snapshot(app);
  const bool show = dock_should_show(state);
  // `show` is computed first, but without a dock window nothing is done.
  if (!app.has_window(kDockWindow)) return {};
  if (auto loaded = load_dock_pages_when_on(app, state); !loaded.ok()) return loaded;
  auto visible = app.is_visible(kDockWindow);
  if (!visible.ok()) return std::move(visible).take_error();
  if (show && !*visible) {
    if (auto placed = place_dock(app, false); !placed.ok()) return placed;
    return app.show(kDockWindow);
  }
  if (!show && *visible) {
    if (state.expanded) {
      // A hidden dock must not leave its conversation open, so the panel closes first; if that
      // fails, the dock stays visible.
      if (auto closed = apply_floating_panel(app, std::nullopt, false, std::nullopt); !closed.ok()) return closed;
    }
    return app.hide(kDockWindow);
  }
  return {};
}

Status set_dock_revealed(shell::Shell& app, bool revealed) {
  {
    auto& store = app.state<FloatingStore>();
    std::lock_guard lock(store.mutex);
    store.state.revealed = revealed;
  }
  if (app.has_window(kDockWindow)) {
    // A dock that is not revealed ignores cursor events, so clicks pass through it; the state is
    // still broadcast when there is no dock window.
    if (auto passed = app.set_ignore_cursor_events(kDockWindow, !revealed); !passed.ok()) return passed;
  }
  emit_floating_state(app);
  return {};
}

void on_main_window_focus(shell::Shell& app, bool focused) {
  bool hide_with_main = false;
  {
    auto& store = app.state<FloatingStore>();
    std::lock_guard lock(store.mutex);
    // Focus is always recorded, but visibility is applied again only while hideWithMain is set;
    // errors are printed, not returned.
    store.state.main_focused = focused;
    hide_with_main = store.state.settings.hideWithMain;
  }
  if (!hide_with_main) return;
  if (auto applied = apply_dock_visibility(app); !applied.ok())
    std::fprintf(stderr, "[workers] floating dock: %s\n", applied.error().c_str());
}

Status set_floating_layout(shell::Shell& app, uint32_t rail_height) {
  bool first_report = false;
  {
    auto& store = app.state<FloatingStore>();
    std::lock_guard lock(store.mutex);
    first_report = !store.state.ready;
    store.state.ready = true;
    // Heights outside kRailHeightMin..kRailHeightMax are clamped into that range.
    store.state.rail_height = std::clamp(rail_height, kRailHeightMin, kRailHeightMax);
  }
  if (auto placed = place_dock_on_main_thread(app, first_report); !placed.ok()) return placed;
  // Only the first report makes the dock eligible to show, so only then is visibility applied
  // again.
  if (first_report) return apply_dock_visibility_on_main_thread(app);
  return {};
}

Status apply_dock_visibility_on_main_thread(shell::Shell& app) {
  return call_on_main_thread<void>(app, [](shell::Shell& app) { return apply_dock_visibility(app); });
}

Status place_lost_dock(shell::Shell& app, const FloatingState& state, const char* prefix) {
  auto primary = app.primary_monitor();
  // Without a primary monitor this fails with kNoDisplay; the notice is printed only after a
  // successful placement.
  if (!primary) return fail(kNoDisplay);
  if (auto placed = dock_window_rect(app, kDockWindow, *primary, state, std::nullopt); !placed.ok()) return placed;
  std::fprintf(stderr, "%sthe dock was outside every monitor; placed on the primary one\n", prefix);
  return {};
}

void on_monitors_changed(shell::Shell& app) {
  const FloatingState state = floating_state_snapshot(app);
  if (!app.has_window(kDockWindow) || !dock_should_show(state)) return;
  auto visible = app.is_visible(kDockWindow);
  // Only a dock that should show and is visible is moved; a failed query leaves it alone.
  if (!visible.ok() || !*visible) return;
  auto current = app.current_monitor(kDockWindow);
  // No current monitor means the dock lies outside every monitor.
  if (!current.ok() || current->has_value()) return;
  if (auto placed = place_lost_dock(app, state, "[workers] floating dock: "); !placed.ok())
    std::fprintf(stderr, "[workers] floating dock: %s\n", placed.error().c_str());
}

}  // namespace workers::floating
