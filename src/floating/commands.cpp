#include "floating/commands.h"

#include "floating/state.h"

namespace workers::floating {

using commands::Args;
using commands::NoArgs;
using commands::Runs;
using commands::not_built;

SetFloatingEnabled SetFloatingEnabled::read(const Args& a) { return {a.boolean("enabled")}; }

SetFloatingSettings SetFloatingSettings::read(const Args& a) { return {a.value("settings")}; }

SetFloatingLayout SetFloatingLayout::read(const Args& a) { return {a.u32("railHeight")}; }

SetFloatingPanel SetFloatingPanel::read(const Args& a) {
  return {a.optional_value("panel"), a.boolean("toggle"), a.optional_u64("expectedRevision")};
}

SetFloatingActivity SetFloatingActivity::read(const Args& a) { return {a.boolean("active"), a.boolean("attention")}; }

ShowFloatingPanel ShowFloatingPanel::read(const Args& a) { return {a.window_label(), a.u64("revision")}; }

StartFloatingDrag StartFloatingDrag::read(const Args& a) { return {a.window_label()}; }

commands::Table commands() {
  return {
      commands::command<NoArgs>("get_floating_state", Runs::Sync,
                                [](shell::Shell& app, NoArgs) {
                                  return floating_state_json(floating_state_snapshot(app));
                                }),
      not_built<SetFloatingEnabled>("set_floating_enabled", Runs::Async),
      not_built<SetFloatingSettings>("set_floating_settings", Runs::Async),
      not_built<SetFloatingLayout>("set_floating_layout", Runs::Async),
      not_built<SetFloatingPanel>("set_floating_panel", Runs::Async),
      not_built<SetFloatingActivity>("set_floating_activity", Runs::Async),
      not_built<ShowFloatingPanel>("show_floating_panel", Runs::Async),
      not_built<StartFloatingDrag>("start_floating_drag", Runs::Async),
  };
}

}  // namespace workers::floating
