/*
 * Loads the switch and settings files into the store at start-up, then makes the dock and
 * conversation windows hidden and hooks up their event handlers, the main window's focus, monitor
 * changes, the shortcut and the pointer watcher. Window event handlers never touch a window
 * themselves: they queue the work on the main thread, so it runs after the event in arrival order.
 * A refused close of the dock becomes a persisted switch-off followed by hiding both windows and
 * one broadcast; a refused close of the conversation closes the panel.
 */
#include "floating/setup.h"

#include <cstdio>
#include <optional>

#include "floating/dock_switch.h"
#include "floating/focus.h"
#include "floating/geometry.h"
#include "floating/panel.h"
#include "floating/pointer.h"
#include "floating/settings_files.h"
#include "floating/state.h"
#include "floating/visibility.h"
#include "windows/windows.h"

namespace workers::floating {

namespace {

// After the event that carried it, in the order the events came.
void defer(shell::Shell& app, UniqueFunction<void(shell::Shell&)> job) {
  (void)app.queue_on_main_thread([&app, job = std::move(job)]() mutable { job(app); });
}

}  // namespace

shell::WindowOptions floating_window_options(const std::string& label, const std::string& route,
                                             const std::string& title, double width, double height) {
  shell::WindowOptions o;
  o.label = label;
  o.route = route;
  o.title = title;
  o.width = width;
  o.height = height;
  // Made hidden: apply_dock_visibility shows the dock only once its page has reported its layout
  // and set `ready`.
  o.visible = false;
  o.decorations = false;
  o.shadow = false;
  o.resizable = false;
  o.transparent = true;
  o.always_on_top = true;
  o.skip_taskbar = true;
  // The dock is a desktop-wide surface: switching virtual desktops must not leave it behind.
  o.all_workspaces = true;
  o.focused = false;
  o.drag_drop_handler = false;
  // Most people never switch the dock on: its pages load when it is (see visibility.h).
  o.load_page = false;
  return o;
}

Status setup_floating_windows(shell::Shell& app) {
  auto dir = floating_data_dir(app);
  // A data folder that cannot be found still loads, with the switch off and the default settings.
  load_floating_files(app.state<FloatingStore>(), dir.ok() ? std::optional(*dir) : std::nullopt);
  const FloatingState s = floating_state_snapshot(app);

  // The width follows the loaded rail size; the height is a placeholder until the page reports its
  // layout through set_floating_layout.
  auto dock = floating_window_options(kDockWindow, kDockRoute, kDockTitle, rail_width(s.settings.size),
                                      kDockCreatedHeight);
  dock.event_handlers.push_back(on_floating_window_event);
  if (auto made = app.create_window(std::move(dock)); !made.ok()) return made;

  auto chat = floating_window_options(kChatWindow, kChatRoute, kChatTitle, kChatWidth, kChatHeight);
  chat.event_handlers.push_back(on_floating_chat_window_event);
  if (auto made = app.create_window(std::move(chat)); !made.ok()) return made;

  // Does nothing while the switch is off, so pages load only for a dock that is on.
  if (auto loaded = load_dock_pages_when_on(app, s); !loaded.ok()) return loaded;
  windows::add_main_focus_hook(app, on_main_window_focus);
  app.add_monitors_changed_handler(on_monitors_changed);
  if (s.settings.shortcut) set_floating_shortcut_registered(app, true);

  // A watcher that cannot start stops the application instead of returning an error to the caller.
  if (auto started = start_floating_pointer_watcher(app); !started.ok())
    app.fatal_stop("failed to spawn thread: " + started.error());
  return {};
}

void on_floating_window_event(shell::Shell& app, const std::string&, shell::WindowEvent& event) {
  switch (event.kind()) {
    case shell::WindowEventKind::Moved: {
      bool expanded = false;
      {
        auto& store = app.state<FloatingStore>();
        std::lock_guard lock(store.mutex);
        expanded = store.state.expanded;
      }
      // The conversation follows the dock; a placement that fails leaves it where it was.
      if (expanded) defer(app, [](shell::Shell& app) { (void)place_floating_chat(app); });
      break;
    }
    case shell::WindowEventKind::CloseRequested:
      // The windows stay alive; the close is carried out as a switch-off instead.
      event.prevent_close();
      defer(app, [](shell::Shell& app) {
        if (auto closed = close_floating_dock(app); !closed.ok())
          std::fprintf(stderr, "[workers] floating dock: %s\n", closed.error().c_str());
      });
      break;
    default: break;
  }
}

void on_floating_chat_window_event(shell::Shell& app, const std::string&, shell::WindowEvent& event) {
  if (event.kind() != shell::WindowEventKind::CloseRequested) return;
  event.prevent_close();
  defer(app, [](shell::Shell& app) { (void)apply_floating_panel(app, std::nullopt, false, std::nullopt); });
}

Status close_floating_dock(shell::Shell& app) {
  // A data folder is required: without it nothing is written, hidden or broadcast.
  auto dir = floating_data_dir(app);
  if (!dir.ok()) return std::move(dir).take_error();
  // Writing the switch also clears `expanded` and the panel, so a failed write returns before any
  // window is hidden.
  if (auto written = persist_floating_enabled(app.state<FloatingStore>(), *dir, false); !written.ok()) return written;
  // The flush runs on a worker after the writer's lock is released, so the main thread never waits
  // for the disk.
  flush_later(app, floating_workers_path(*dir));
  if (auto hidden = hide_floating_chat(app); !hidden.ok()) return hidden;
  // With `enabled` now false, this hides the dock.
  if (auto applied = apply_dock_visibility(app); !applied.ok()) return applied;
  emit_floating_state(app);
  return {};
}

}  // namespace workers::floating
