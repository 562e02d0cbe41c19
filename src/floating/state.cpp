#include "floating/state.h"

#include "shell/shell.h"

namespace workers::floating {

std::string serialize_floating_state(const FloatingState& s) { return floating_state_json(s).dump(); }

Json floating_state_json(const FloatingState& s) {
  Json j = Json::object();
  j["enabled"] = s.enabled;
  j["expanded"] = s.expanded;
  j["railHeight"] = s.rail_height;
  j["ready"] = s.ready;
  j["panel"] = s.panel ? floating_panel_json(*s.panel) : Json(nullptr);
  j["revision"] = s.revision;
  j["settings"] = floating_settings_json(s.settings);
  j["revealed"] = s.revealed;
  return j;
}

FloatingState floating_state(FloatingStore& store) {
  std::lock_guard lock(store.mutex);
  return store.state;
}

FloatingState floating_state_snapshot(shell::Shell& app) { return floating_state(app.state<FloatingStore>()); }

void notify_mode_change(FloatingStore& store) {
  std::function<void()> notify;
  {
    std::lock_guard lock(store.mutex);
    notify = store.on_mode_change;
  }
  if (notify) notify();
}

void emit_floating_state(shell::Shell& app) {
  // Snapshot and emit are one main-thread job: jobs run one at a time in queue order, so
  // a broadcast can never overtake one holding an older state.
  (void)shell::call_on_main_thread<bool>(app, [](shell::Shell& app) -> Result<bool> {
    (void)app.emit(kFloatingStateEvent, floating_state_json(floating_state_snapshot(app)));
    return true;
  });
}

}  // namespace workers::floating
