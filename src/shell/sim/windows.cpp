// Simulated windows: geometry, visibility, focus and the events the platform reports.
#include <cmath>

#include "shell/sim/sim_shell.h"

namespace workers::shell::sim {

namespace {
// The error that find returns for an unknown label; window() answers null instead.
const char* kNoWindow = "window not found";
}  // namespace

const SimWindow* SimShell::window(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

SimWindow* SimShell::window(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

Result<SimWindow*> SimShell::find(const std::string& label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(kNoWindow);
  return &it->second;
}

Status SimShell::create_window_impl(WindowOptions options) {
  if (auto s = record("create_window", options.label); !s.ok()) return s;
  if (windows_.count(options.label)) return fail("a window with label `" + options.label + "` already exists");
  // New windows always open on the primary monitor; if no monitor was added, at() throws
  // std::out_of_range.
  const Monitor& m = monitors_.at(primary_);
  SimWindow w;
  // Options are logical, so size scales by the monitor factor: width 800 at scale 1.5 becomes
  // lround(1200.0) = 1200 physical.
  w.size = {static_cast<uint32_t>(std::lround(options.width * m.scale_factor)),
            static_cast<uint32_t>(std::lround(options.height * m.scale_factor))};
  // The window is centred in the work area. A work area at x 0 and 1920 wide with a window 1200
  // wide gives x = (1920 - 1200) / 2 = 360. The 64-bit difference stays signed, so a window wider
  // than the work area gets a negative offset.
  w.position = {m.work_area.x + static_cast<int32_t>((int64_t{m.work_area.width} - w.size.width) / 2),
                m.work_area.y + static_cast<int32_t>((int64_t{m.work_area.height} - w.size.height) / 2)};
  w.visible = options.visible;
  // A hidden window never starts focused.
  w.focused = options.visible && options.focused;
  // A visible window always has its page, even without load_page; otherwise the origin stays empty
  // until load_page_impl.
  if (options.load_page || options.visible) w.page_origin = context().app_origin();
  w.options = std::move(options);
  // The key comes from w.options because `options` was moved on the line above.
  windows_.emplace(w.options.label, std::move(w));
  return {};
}


// Shared body of the window calls: log `call` with `detail`, fail with kNoWindow if the label is
// unknown, then run the body on `w` and succeed. A failed lookup is still logged.
#define SIM_WINDOW_OP(call, detail, ...)                  \
  if (auto s = record(call, detail); !s.ok()) return s;  \
  auto found = find(label);                               \
  if (!found.ok()) return std::move(found).take_error();  \
  SimWindow& w = **found;                                 \
  __VA_ARGS__;                                            \
  return {};

// Logged only when it loads, as the page loads only once.
Status SimShell::load_page_impl(const std::string& label) {
  // The lookup comes before logging, so a call for an unknown window fails without a log entry.
  auto found = find(label);
  if (!found.ok()) return std::move(found).take_error();
  if (!(*found)->page_origin.empty()) return {};
  if (auto s = record("load_page", label); !s.ok()) return s;
  (*found)->page_origin = context().app_origin();
  return {};
}

Status SimShell::show_impl(const std::string& label) { SIM_WINDOW_OP("show", label, w.visible = true) }
Status SimShell::hide_impl(const std::string& label) {
  // Hiding also drops focus.
  SIM_WINDOW_OP("hide", label, (w.visible = false, w.focused = false))
}
Status SimShell::unminimize_impl(const std::string& label) { SIM_WINDOW_OP("unminimize", label, w.minimized = false) }
Status SimShell::set_focus_impl(const std::string& label) {
  SIM_WINDOW_OP("set_focus", label, {
    for (auto& [other_label, other] : windows_) other.focused = false;
    w.focused = true;
  })
}
Status SimShell::set_ignore_cursor_events_impl(const std::string& label, bool ignore) {
  SIM_WINDOW_OP("set_ignore_cursor_events", label + (ignore ? " true" : " false"), w.ignore_cursor = ignore)
}
Status SimShell::start_dragging_impl(const std::string& label) { SIM_WINDOW_OP("start_dragging", label, ++w.drags) }
void SimShell::clear_browsing_data_impl(const std::string& label, UniqueFunction<void(Status)> done) {
  // The lambda runs at once, so done is called before this method returns, never from a later loop
  // turn.
  done([&]() -> Status { SIM_WINDOW_OP("clear_browsing_data", label, ++w.browsing_data_cleared) }());
}
Status SimShell::set_size_impl(const std::string& label, PhysicalSize size) {
  SIM_WINDOW_OP("set_size", label + " " + std::to_string(size.width) + "x" + std::to_string(size.height), w.size = size)
}
Status SimShell::set_position_impl(const std::string& label, PhysicalPosition p) {
  SIM_WINDOW_OP("set_position", label + " " + std::to_string(p.x) + "," + std::to_string(p.y), w.position = p)
}
Status SimShell::toggle_maximize_impl(const std::string& label) {
  SIM_WINDOW_OP("toggle_maximize", label, {
    if (w.options.resizable) w.maximized = !w.maximized;
  })
}
Status SimShell::center_impl(const std::string& label) {
  SIM_WINDOW_OP("center", label, {
    auto monitor = current_monitor_impl(label);
    const Monitor& m = monitor.ok() && monitor->has_value() ? **monitor : monitors_.at(primary_);
    w.position = {m.position.x + static_cast<int32_t>((int64_t{m.size.width} - w.size.width) / 2),
                  m.position.y + static_cast<int32_t>((int64_t{m.size.height} - w.size.height) / 2)};
  })
}
#undef SIM_WINDOW_OP

Result<bool> SimShell::is_visible_impl(const std::string& label) {
  if (auto s = record("is_visible", label); !s.ok()) return std::move(s).take_error();
  auto found = find(label);
  if (!found.ok()) return std::move(found).take_error();
  return (*found)->visible;
}

Result<PhysicalPosition> SimShell::outer_position_impl(const std::string& label) {
  if (auto s = record("outer_position", label); !s.ok()) return std::move(s).take_error();
  auto found = find(label);
  if (!found.ok()) return std::move(found).take_error();
  return (*found)->position;
}

Result<PhysicalSize> SimShell::inner_size_impl(const std::string& label) {
  if (auto s = record("inner_size", label); !s.ok()) return std::move(s).take_error();
  auto found = find(label);
  if (!found.ok()) return std::move(found).take_error();
  return (*found)->size;
}

Result<WindowFacts> SimShell::window_facts_impl(const std::string& label) {
  if (auto s = record("window_facts", label); !s.ok()) return std::move(s).take_error();
  auto found = find(label);
  if (!found.ok()) return std::move(found).take_error();
  const SimWindow& w = **found;
  WindowFacts facts;
  facts.title = w.options.title;
  facts.inner_position = w.position;
  facts.outer_size = w.size;
  facts.focused = w.focused;
  facts.maximized = w.maximized;
  facts.minimized = w.minimized;
  facts.fullscreen = w.fullscreen;
  facts.decorated = w.options.decorations;
  // Maximizable just mirrors resizable, matching toggle_maximize_impl.
  facts.resizable = facts.maximizable = w.options.resizable;
  facts.always_on_top = w.options.always_on_top;
  facts.theme = theme_;
  return facts;
}

Result<PhysicalRect> SimShell::webview_bounds_impl(const std::string& label) {
  if (auto s = record("webview_bounds", label); !s.ok()) return std::move(s).take_error();
  auto found = find(label);
  if (!found.ok()) return std::move(found).take_error();
  // The web view sits at the window's origin and covers its full size.
  return PhysicalRect{0, 0, (*found)->size.width, (*found)->size.height};
}

Result<uint64_t> SimShell::native_handle_impl(const std::string& label) {
  if (auto s = record("native_handle", label); !s.ok()) return std::move(s).take_error();
  auto found = find(label);
  if (!found.ok()) return std::move(found).take_error();
  // Handles fall in 0x1000 to 0x1FFF and are the same for a label within a process; different
  // labels can get the same handle.
  return next_handle_ + std::hash<std::string>{}(label) % 0x1000;
}

bool SimShell::send_window_event(const std::string& label, WindowEvent event) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return false;
  // A Focused event sets only this window's flag; unlike set_focus_impl, it leaves other windows
  // as they are.
  if (event.kind() == WindowEventKind::Focused) it->second.focused = event.focused();
  if (event.kind() == WindowEventKind::Moved) it->second.position = event.position();
  // The handlers are copied out before firing, because a close erases this entry right after.
  auto handlers = it->second.options.event_handlers;
  fire_window_event(label, event, handlers);
  // Any other event, or a close a handler prevented, keeps the window and answers false.
  if (event.kind() != WindowEventKind::CloseRequested || event.close_prevented()) return false;
  windows_.erase(label);
  window_destroyed(label);
  // The last window gone: the shell asks to exit without a code.
  if (windows_.empty()) request_exit(std::nullopt);
  return true;
}

}  // namespace workers::shell::sim
