#include "windows/windows.h"

#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "net/url.h"

namespace workers::windows {

using shell::Shell;

void defer_to_main_thread(Shell& app, UniqueFunction<void(Shell&)> job) {
  // Queued straight onto the main queue rather than posted from a task: tasks race each
  // other, and a focus loss overtaken by the gain after it would leave the wrong flag.
  // The queue runs its jobs in the order they came, always after the current event.
  // A loop that has ended takes no jobs; the job is then dropped unrun.
  (void)app.queue_on_main_thread([&app, job = std::move(job)]() mutable { job(app); });
}

void on_main_window_close_requested(Shell& app, const std::string&, shell::WindowEvent& event) {
  if (event.kind() != shell::WindowEventKind::CloseRequested) return;
  event.prevent_close();
  defer_to_main_thread(app, [](Shell& app) {
    if (app.has_window(kMainLabel)) (void)app.hide(kMainLabel);
  });
}

namespace {

struct MainFocusHooks {
  std::mutex mutex;
  std::vector<MainFocusHook> hooks;
};

}  // namespace

void add_main_focus_hook(Shell& app, MainFocusHook hook) {
  (void)app.manage(std::make_shared<MainFocusHooks>());  // no-op once managed
  auto& hooks = app.state<MainFocusHooks>();
  std::lock_guard lock(hooks.mutex);
  hooks.hooks.push_back(std::move(hook));
}

void on_main_window_focused(Shell& app, const std::string&, shell::WindowEvent& event) {
  if (event.kind() != shell::WindowEventKind::Focused) return;
  bool focused = event.focused();
  // The hooks are read when the job runs, not when the event came: main gains the focus
  // as it opens, before the modules that follow it have set up.
  defer_to_main_thread(app, [focused](Shell& app) {
    std::vector<MainFocusHook> hooks;
    if (auto registered = app.shared_state<MainFocusHooks>()) {
      std::lock_guard lock(registered->mutex);
      hooks = registered->hooks;
    }
    for (auto& hook : hooks) hook(app, focused);
  });
}

void on_palette_window_event(Shell& app, const std::string&, shell::WindowEvent& event) {
  // Closing the palette (Alt+F4) would destroy it for good, and nothing creates it again:
  // it only hides, as it does when it loses the focus.
  if (event.kind() == shell::WindowEventKind::CloseRequested) event.prevent_close();
  else if (event.kind() != shell::WindowEventKind::Focused || event.focused()) return;
  defer_to_main_thread(app, [](Shell& app) { hide_palette(app); });
}

bool is_app_url(const Shell& app, const std::string& url) { return app.context().is_app_page(url); }

bool guard_main_navigation(Shell& app, const std::string& text) {
  // Foreign pages load in place: they get no bridge and reach no command, and a URL we cannot
  // read is one of them (the engine then loads it or fails, and a failure keeps the page).
  if (!app.context().is_app_page(text, /*with_dev_origin=*/true)) return true;
  auto url = net::Url::parse(text);
  if (!url) return true;
  const std::string& path = url->path();
  if (path.empty() || path == "/" || path == "/index.html") return true;
  std::string payload = path;
  if (url->query()) payload += "?" + *url->query();
  // Told once the refusal has reached the page: the engine cancels what the page starts while
  // its navigation is being decided, and the interface answers this event by asking the shell
  // to open the link (that request then failed, "Load failed", and nothing opened).
  defer_to_main_thread(app, [payload = std::move(payload)](Shell& app) {
    (void)app.emit_to(kMainLabel, kWebNavigationEvent, payload);
  });
  return false;
}

void open_main_window(Shell& app) {
  if (app.has_window(kMainLabel)) {
    (void)app.show(kMainLabel);
    (void)app.unminimize(kMainLabel);
    (void)app.set_focus(kMainLabel);
    return;
  }
  shell::WindowOptions options;
  options.label = kMainLabel;
  options.route = "index.html";
  options.title = "Tavix";
  options.width = 1280;
  options.height = 860;
  options.min_size = {{920, 600}};
  options.decorations = true;
  options.drag_drop_handler = false;
  options.background_throttling = false;
  options.on_navigation = [&app](const std::string& url) { return guard_main_navigation(app, url); };
  options.event_handlers = {on_main_window_close_requested, on_main_window_focused};
  // Two callers may race to create the window; the shell lets one win and the other's error is dropped.
  if (!app.create_window(std::move(options)).ok()) return;
  (void)app.set_focus(kMainLabel);
}

Status create_palette_window(Shell& app) {
  shell::WindowOptions options;
  options.label = kPaletteLabel;
  options.route = "index.html#/palette";
  options.title = "";
  options.width = kPaletteWidth;
  options.height = kPaletteHeight;
  options.resizable = false;
  options.visible = false;
  options.transparent = true;
  options.decorations = false;
  options.always_on_top = true;
  options.skip_taskbar = true;
  options.shadow = false;
  options.event_handlers = {on_palette_window_event};
  return app.create_window(std::move(options));
}

int32_t round_saturating_i32(double value) {
  if (std::isnan(value)) return 0;
  double rounded = std::round(value);  // half away from zero
  if (rounded >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (rounded <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(rounded);
}

shell::PhysicalPosition palette_position(const shell::PhysicalRect& work_area, double scale) {
  int64_t w = round_saturating_i32(kPaletteWidth * scale);
  int64_t h = round_saturating_i32(kPaletteHeight * scale);
  // Differences in 32-bit arithmetic as the window shell takes them, halved toward zero.
  auto wrap = [](int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); };
  int32_t dx = wrap(int64_t{static_cast<int32_t>(work_area.width)} - w) / 2;
  int32_t dy = wrap(int64_t{static_cast<int32_t>(work_area.height)} - h) / 2;
  return {wrap(int64_t{work_area.x} + dx), wrap(int64_t{work_area.y} + dy)};
}

void show_palette(Shell& app) {
  if (!app.has_window(kPaletteLabel)) return;
  bool placed = false;
  auto pointer = app.cursor_position();
  if (pointer.ok()) {
    auto monitor = app.monitor_from_point(pointer->x, pointer->y);
    if (monitor) {
      auto position = palette_position(monitor->work_area, monitor->scale_factor);
      placed = app.set_position(kPaletteLabel, position).ok();
    }
  }
  if (!placed) (void)app.center(kPaletteLabel);
  (void)app.show(kPaletteLabel);
  (void)app.set_focus(kPaletteLabel);
  (void)app.emit_to(kPaletteLabel, kPaletteShownEvent, nullptr);
}

void toggle_palette(Shell& app) {
  if (!app.has_window(kPaletteLabel)) return;
  auto visible = app.is_visible(kPaletteLabel);
  if (visible.ok() && *visible) {
    (void)app.hide(kPaletteLabel);
  } else {
    show_palette(app);
  }
}

void hide_palette(Shell& app) {
  if (app.has_window(kPaletteLabel)) (void)app.hide(kPaletteLabel);
}

}  // namespace workers::windows
