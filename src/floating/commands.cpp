/*
 * Turns each floating command's arguments into its input struct and lists every command with its
 * body in one table. Each reader pulls the named arguments through `commands::Args`; the settings
 * and panel readers also run a decoder, and a decoder's error is rethrown as an `ArgumentError` in
 * the same wording as other refused arguments. `get_floating_state` runs synchronously and returns
 * a JSON snapshot; every other command runs asynchronously and passes its fields to the matching
 * body in `dock_switch.h`, `panel.h` or `visibility.h`.
 */
#include "floating/commands.h"

#include "floating/dock_switch.h"
#include "floating/panel.h"
#include "floating/state.h"
#include "floating/visibility.h"

namespace workers::floating {

using commands::Args;
using commands::NoArgs;
using commands::Runs;

namespace {

// The argument readers' own messages, in the form the other arguments are refused in.
[[noreturn]] void refuse(const char* key, const char* command, const std::string& reason) {
  // The message reads "invalid args `settings` for command `set_floating_settings`: " followed by
  // the decoder's own reason.
  throw commands::ArgumentError("invalid args `" + std::string(key) + "` for command `" + command + "`: " + reason);
}

}  // namespace

SetFloatingEnabled SetFloatingEnabled::read(const Args& a) { return {a.boolean("enabled")}; }

SetFloatingSettings SetFloatingSettings::read(const Args& a) {
  // The decoder gets a one-member object keyed by the argument's name, not the bare value, and its
  // failure text becomes the reason passed to refuse.
  auto settings = decode_settings_argument(Json{{"settings", a.value("settings")}});
  if (!settings.ok()) refuse("settings", "set_floating_settings", settings.error());
  return {*settings};
}

SetFloatingLayout SetFloatingLayout::read(const Args& a) { return {a.u32("railHeight")}; }

SetFloatingPanel SetFloatingPanel::read(const Args& a) {
  // `optional_value` lets a null or absent `panel` reach the decoder, which then yields no panel
  // rather than failing.
  auto panel = decode_panel_argument(Json{{"panel", a.optional_value("panel")}});
  if (!panel.ok()) refuse("panel", "set_floating_panel", panel.error());
  // `expectedRevision` may be left out, giving an empty optional; `toggle` must be present.
  return {std::move(*panel), a.boolean("toggle"), a.optional_u64("expectedRevision")};
}

SetFloatingActivity SetFloatingActivity::read(const Args& a) { return {a.boolean("active"), a.boolean("attention")}; }

// The window comes from the call itself, not from a named argument, and `revision` is a required
// unsigned 64-bit number.
ShowFloatingPanel ShowFloatingPanel::read(const Args& a) { return {a.window_label(), a.u64("revision")}; }

StartFloatingDrag StartFloatingDrag::read(const Args& a) { return {a.window_label()}; }

// The names here are the strings the interface calls; each entry pairs a name with its input type,
// its threading mode and its body.
commands::Table commands() {
  return {
      commands::command<NoArgs>("get_floating_state", Runs::Sync,
                                [](shell::Shell& app, NoArgs) {
                                  // The only synchronous command: it copies the shared state under
                                  // its lock and turns the copy into JSON, without touching any
                                  // window.
                                  return floating_state_json(floating_state_snapshot(app));
                                }),
      commands::command<SetFloatingEnabled>(
          "set_floating_enabled", Runs::Async,
          [](shell::Shell& app, SetFloatingEnabled a) { return set_floating_enabled(app, a.enabled); }),
      commands::command<SetFloatingSettings>(
          "set_floating_settings", Runs::Async,
          [](shell::Shell& app, SetFloatingSettings a) { return set_floating_settings(app, a.settings); }),
      commands::command<SetFloatingLayout>(
          "set_floating_layout", Runs::Async,
          [](shell::Shell& app, SetFloatingLayout a) { return set_floating_layout(app, a.rail_height); }),
      commands::command<SetFloatingPanel>("set_floating_panel", Runs::Async,
                                          [](shell::Shell& app, SetFloatingPanel a) {
                                            // The decoded panel is moved into the body, because
                                            // the input struct is not used after this call.
                                            return set_floating_panel(app, std::move(a.panel), a.toggle,
                                                                      a.expected_revision);
                                          }),
      commands::command<SetFloatingActivity>(
          "set_floating_activity", Runs::Async,
          [](shell::Shell& app, SetFloatingActivity a) { return set_floating_activity(app, a.active, a.attention); }),
      commands::command<ShowFloatingPanel>(
          "show_floating_panel", Runs::Async,
          [](shell::Shell& app, ShowFloatingPanel a) { return show_floating_panel(app, a.window, a.revision); }),
      commands::command<StartFloatingDrag>(
          "start_floating_drag", Runs::Async,
          [](shell::Shell& app, StartFloatingDrag a) { return start_floating_drag(app, a.window); }),
  };
}

}  // namespace workers::floating
