#include "floating/dock_switch.h"

#include <cstdio>

#include "floating/geometry.h"
#include "floating/panel.h"
#include "floating/settings_files.h"
#include "floating/state.h"
#include "floating/visibility.h"
#include "shell/folders.h"
#include "shell/hotkeys.h"
#include "shell/shell.h"

namespace workers::floating {

namespace {

// What the dock does once its switch changed: the conversation window goes, then the
// dock follows the show rule. Main thread.
Status after_switch(shell::Shell& app) {
  if (auto hidden = hide_floating_chat(app); !hidden.ok()) return hidden;
  return apply_dock_visibility(app);
}

// A record that changes where or how the dock stands; the rest is the interface's.
bool layout_changed(const FloatingSettings& before, const FloatingSettings& after) {
  return before.autoHide != after.autoHide || before.edge != after.edge || before.screen != after.screen ||
         before.size != after.size;
}

// Ctrl+Alt+W as the stored record says. Main thread: jobs run one at a time and each
// save's job runs after its record was stored, so the last job reads the last record
// stored, whatever order racing saves stored and reached here in. Compared with what is
// registered rather than with the old setting, so a registration that failed before is
// tried again at the next save.
void follow_stored_shortcut(shell::Shell& app) {
  const bool wanted = floating_state_snapshot(app).settings.shortcut;
  if (wanted != shell::hotkeys(app).is_registered(kFloatingShortcut)) set_floating_shortcut_registered(app, wanted);
}

Status apply_settings(shell::Shell& app, bool auto_hide, bool changed_layout) {
  follow_stored_shortcut(app);
  if (!auto_hide && app.has_window(kDockWindow)) {
    if (auto taken = app.set_ignore_cursor_events(kDockWindow, false); !taken.ok()) return taken;
  }
  const FloatingState s = floating_state_snapshot(app);
  if (changed_layout && s.ready) {
    if (s.expanded) {
      if (auto closed = apply_floating_panel(app, std::nullopt, false, std::nullopt); !closed.ok()) return closed;
    }
    if (auto placed = place_dock(app, true); !placed.ok()) return placed;
  }
  return apply_dock_visibility(app);
}

}  // namespace

Result<std::filesystem::path> floating_data_dir(shell::Shell& app) { return shell::folders(app).app_data_dir(); }

Status set_floating_enabled(shell::Shell& app, bool enabled) {
  auto dir = floating_data_dir(app);
  if (!dir.ok()) return std::move(dir).take_error();
  if (auto written = persist_floating_enabled(app.state<FloatingStore>(), *dir, enabled); !written.ok())
    return written;
  flush_later(app, floating_workers_path(*dir));
  if (auto applied = call_on_main_thread<void>(app, after_switch); !applied.ok()) return applied;
  emit_floating_state(app);
  return {};
}

void toggle_floating_enabled(shell::Shell& app) {
  auto step = [&]() -> Status {
    auto dir = floating_data_dir(app);
    if (!dir.ok()) return std::move(dir).take_error();
    if (auto toggled = persist_toggled_floating_enabled(app.state<FloatingStore>(), *dir); !toggled.ok())
      return std::move(toggled).take_error();
    flush_later(app, floating_workers_path(*dir));
    return after_switch(app);
  };
  if (auto done = step(); !done.ok()) {
    std::fprintf(stderr, "[workers] floating dock: %s\n", done.error().c_str());
    return;
  }
  emit_floating_state(app);
}

Status set_floating_activity(shell::Shell& app, bool active, bool attention) {
  bool reapply = false;
  {
    auto& store = app.state<FloatingStore>();
    std::lock_guard lock(store.mutex);
    reapply = store.state.active != active && store.state.settings.onlyWhenActive;
    store.state.active = active;
    store.state.needs_attention = attention;
  }
  if (reapply) return apply_dock_visibility_on_main_thread(app);
  return {};
}

Status set_floating_settings(shell::Shell& app, const FloatingSettings& settings) {
  auto dir = floating_data_dir(app);
  if (!dir.ok()) return std::move(dir).take_error();
  auto before = persist_floating_settings(app.state<FloatingStore>(), *dir, settings);
  if (!before.ok()) return std::move(before).take_error();
  flush_later(app, floating_settings_path(*dir));

  const bool auto_hide = settings.autoHide;
  const bool changed = layout_changed(*before, settings);
  if (auto applied = call_on_main_thread<void>(
          app, [auto_hide, changed](shell::Shell& app) { return apply_settings(app, auto_hide, changed); });
      !applied.ok())
    return applied;
  emit_floating_state(app);
  return {};
}

void set_floating_shortcut_registered(shell::Shell& app, bool registered) {
  auto& hotkeys = shell::hotkeys(app);
  Status done = registered ? hotkeys.register_hotkey(kFloatingShortcut) : hotkeys.unregister_hotkey(kFloatingShortcut);
  if (!done.ok()) std::fprintf(stderr, "[workers] floating shortcut unavailable: %s\n", done.error().c_str());
}

}  // namespace workers::floating
