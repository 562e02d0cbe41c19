/*
 * Builds the tray icon and its menu, routes menu and icon events to windows, events and shortcuts,
 * and keeps the menu items and tooltip in step with the state the interface reports. `build_tray`
 * registers `TrayState` only after the icon exists, so every later function that looks it up with
 * `try_state` returns early, or shows defaults, when there is no tray. The unread count sits
 * behind a mutex and the paused flag is atomic, so the tooltip can be rebuilt from any caller's
 * thread.
 */
#include "lib/tray.h"

#include <cstdio>

#include "config/window_icon.h"
#include "floating/dock_switch.h"
#include "lib/shortcuts.h"
#include "shell/hotkeys.h"
#include "shell/tray.h"
#include "windows/windows.h"

namespace workers::app {

using shell::MenuItemSpec;
using shell::Shell;

Status build_tray(Shell& app) {
  using Kind = MenuItemSpec::Kind;
  shell::TraySpec spec;
  spec.id = kTrayId;
  // The first field is the id that `on_tray_menu_event` compares and that `TrayState` keeps as a
  // handle; the wake-word items start disabled until `apply_wake_word_state` enables them.
  spec.menu = {
      {"open", "Open Tavix", "", Kind::Normal, true, false},
      {"palette", "Search\u2026", "CmdOrCtrl+Shift+Space", Kind::Normal, true, false},
      {"floating", "Show / hide floating workers", "", Kind::Normal, true, false},
      {"", "", "", Kind::Separator, true, false},
      {"wake-hour", "Pause wake word for an hour", "", Kind::Normal, false, false},
      {"wake-toggle", "Pause wake word", "Ctrl+Alt+M", Kind::Normal, false, false},
      {"", "", "", Kind::Separator, true, false},
      // Disabled and checked until the interface first reports its keep-awake state.
      {"keep-awake", "Keep this computer awake", "", Kind::Check, false, true},
      {"", "", "", Kind::Separator, true, false},
      {"quit", "Quit Tavix", "", Kind::Normal, true, false},
  };
  const auto image = config::tray_icon_png();
  spec.icon_png.assign(image.begin(), image.end());
  spec.on_menu = on_tray_menu_event;
  spec.on_icon = on_tray_icon_event;
  // On failure no `TrayState` is managed, and that absence is what the other tray functions test
  // before doing anything.
  if (auto built = shell::tray(app).create(std::move(spec)); !built.ok()) return built;
  app.manage(std::make_shared<TrayState>());
  return {};
}

void on_tray_menu_event(Shell& app, const std::string& id) {
  if (id == "open") {
    windows::open_main_window(app);
  } else if (id == "quit") {
    app.request_exit(0);
  } else if (id == "palette") {
    windows::show_palette(app);
  } else if (id == "floating") {
    floating::toggle_floating_enabled(app);
  } else if (id == "wake-hour") {
    (void)app.emit(kWakePauseEvent, "hour");
  } else if (id == "keep-awake") {
    // The check mark is read back from the menu rather than tracked here; a failed read is
    // reported as false.
    auto* tray = app.try_state<TrayState>();
    if (!tray) return;
    auto checked = shell::tray(app).menu_item_checked(tray->keep_awake);
    (void)app.emit(kKeepAwakeEvent, checked.ok() && *checked);
  } else if (id == "wake-toggle") {
    toggle_wake_word(app);
  }
}

void on_tray_icon_event(Shell& app, const shell::TrayIconEvent& event) {
  using E = shell::TrayIconEvent;
  // Only the release of a left click opens the main window, so one click acts once.
  if (event.kind == E::Kind::Click && event.button == E::Button::Left && event.state == E::ButtonState::Up)
    windows::open_main_window(app);
}

std::string tray_tooltip(std::optional<int64_t> unread, bool wake_paused) {
  // With unread 3 and paused set, the text is the name, a dash and "3 unread", then a dot and
  // "wake word paused"; with no count it is the name alone.
  std::string text = unread ? "Tavix \u2014 " + std::to_string(*unread) + " unread" : "Tavix";
  if (wake_paused) text += " \u00b7 wake word paused";
  return text;
}

void set_unread_count(Shell& app, std::optional<int64_t> count) {
  if (auto* tray = app.try_state<TrayState>()) {
    std::lock_guard lock(tray->unread_mutex);
    tray->unread = count;
  }
  // The tooltip is refreshed even when there is no tray state; it then shows no count.
  refresh_tray_tooltip(app);
}

void refresh_tray_tooltip(Shell& app) {
  std::optional<int64_t> unread;
  bool paused = false;
  if (auto* tray = app.try_state<TrayState>()) {
    {
      std::lock_guard lock(tray->unread_mutex);
      unread = tray->unread;
    }
    paused = tray->wake_paused.load();
  }
  // Fails when there is no tray icon; then there is nothing to show it on.
  (void)shell::tray(app).set_tooltip(tray_tooltip(unread, paused));
}

void toggle_wake_word(Shell& app) { (void)app.emit(kWakePauseEvent, "toggle"); }

void apply_wake_word_state(Shell& app, const std::string& state) {
  auto* tray = app.try_state<TrayState>();
  if (!tray) return;
  // Any state other than "off" counts as on, so "paused" is on and paused: the hour item is
  // disabled, the toggle stays enabled and reads "Resume wake word".
  const bool on = state != "off";
  const bool paused = state == "paused";
  (void)shell::tray(app).set_menu_item_enabled(tray->wake_hour, on && !paused);
  (void)shell::tray(app).set_menu_item_enabled(tray->wake_toggle, on);
  (void)shell::tray(app).set_menu_item_text(tray->wake_toggle, paused ? "Resume wake word" : "Pause wake word");
  tray->wake_paused = paused;
  refresh_tray_tooltip(app);

  // The shortcut is registered only while the wake word is on, and the registration is changed
  // only when it differs, so repeating a state does nothing.
  const bool registered = shell::hotkeys(app).is_registered(kWakeWordShortcut);
  // A default `Status` is success, so nothing is reported when nothing changes.
  Status changed;
  if (on && !registered) changed = shell::hotkeys(app).register_hotkey(kWakeWordShortcut);
  if (!on && registered) changed = shell::hotkeys(app).unregister_hotkey(kWakeWordShortcut);
  if (!changed.ok()) std::fprintf(stderr, "[workers] wake word shortcut unavailable: %s\n", changed.error().c_str());
}

void apply_keep_awake_state(Shell& app, std::optional<bool> held) {
  auto* tray = app.try_state<TrayState>();
  if (!tray) return;
  (void)shell::tray(app).set_menu_item_enabled(tray->keep_awake, held.has_value());
  (void)shell::tray(app).set_menu_item_checked(tray->keep_awake, held.value_or(false));
}

}  // namespace workers::app
