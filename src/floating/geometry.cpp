/*
 * Computes the rectangles of the dock and the conversation window on a monitor's work area, then
 * moves the real windows there. `place_dock` picks a monitor, takes an anchor from the dock's
 * current frame when it keeps position, and passes both to `dock_window_rect`, which calls
 * `dock_rect`. `place_floating_chat` reads the dock's current frame and places the chat beside it
 * with `chat_window_rect`. `apply_window_rect` is the one step that changes a window, and it does
 * nothing when the window already has the target frame.
 */
#include "floating/geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace workers::floating {

using shell::Monitor;
using shell::PhysicalPosition;
using shell::PhysicalRect;
using shell::PhysicalSize;

namespace {

// Values outside the 32-bit range are clamped to its ends instead of wrapping.
int32_t saturate_i32(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

uint32_t saturate_u32(uint64_t v) {
  return static_cast<uint32_t>(std::min<uint64_t>(v, std::numeric_limits<uint32_t>::max()));
}

// A scaled length of at least one pixel and at most `room`.
uint32_t scaled_length(double logical, double scale, uint32_t room) {
  // For example, logical 80 at scale 1.5 rounds to 120, and 120 with room 100 gives 100.
  return std::max<uint32_t>(1, std::min(to_u32(nearest(logical * scale)), room));
}

// Keeps a window of `length` inside the span [start, start + span).
int64_t clamp_into(int64_t value, int64_t start, uint32_t span, uint32_t length) {
  // The highest start is start + span − length, or start itself when the window is longer than the
  // span. With start 0, span 1000 and length 120, a value of 950 becomes 880.
  return std::clamp<int64_t>(value, start, start + saturating_sub(span, length));
}

}  // namespace

double nearest(double v) { return std::round(v); }

uint32_t to_u32(double v) {
  // Every comparison with not-a-number is false, so this one test catches it along with zero and
  // negatives.
  if (!(v > 0)) return 0;  // negatives and not-a-number
  if (v >= static_cast<double>(std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

uint32_t saturating_sub(uint32_t a, uint32_t b) { return a > b ? a - b : 0; }

double rail_width(RailSize size) {
  switch (size) {
    case RailSize::Small: return kRailWidthSmall;
    case RailSize::Medium: return kRailWidthMedium;
    case RailSize::Large: return kRailWidthLarge;
  }
  // Reached only for a value that matches none of the enumerators.
  return kRailWidthMedium;
}

DockAnchor dock_anchor(PhysicalPosition outer, PhysicalSize size, Edge edge) {
  // On the right edge, the anchor is the outer x plus the width, which is the dock's right side.
  int64_t x = int64_t{outer.x} + (edge == Edge::Right ? int64_t{size.width} : 0);
  int64_t y = int64_t{outer.y} + int64_t{size.height} / 2;
  return {saturate_i32(x), saturate_i32(y)};
}

PhysicalRect dock_rect(const PhysicalRect& work_area, double scale, const FloatingSettings& settings,
                       uint32_t rail_height, const std::optional<DockAnchor>& anchor) {
  // Not-a-number, infinities, zero and negative scales all fall back to 1.0.
  const double s = std::isfinite(scale) && scale > 0 ? scale : 1.0;
  const int64_t X = work_area.x, Y = work_area.y;
  const uint32_t W = work_area.width, H = work_area.height;
  const bool right = settings.edge == Edge::Right;

  // The margin never takes more than a quarter of the smaller side, so at least half of
  // each side stays for the dock.
  uint32_t m = 0;
  // Integer division comes before the conversion. At scale 2 on a 1920×1080 area, 12×2 = 24 is
  // below 1080/4 = 270, so m = 24. An auto-hiding dock has no margin.
  if (!settings.autoHide) m = to_u32(std::min(nearest(kDockMargin * s), static_cast<double>(std::min(W, H) / 4)));
  // The doubling is done in 64 bits and saturated, so a huge margin cannot wrap.
  const uint32_t both_margins = saturate_u32(uint64_t{m} * 2);

  const uint32_t w = scaled_length(rail_width(settings.size), s, saturating_sub(W, both_margins));
  const uint32_t logical_height = std::clamp(rail_height, kRailHeightMin, kRailHeightMax);
  const uint32_t h = scaled_length(logical_height, s, saturating_sub(H, both_margins));

  // Example at scale 1 on 0,0,1920×1080 with a Medium rail on the right edge and height 300: m =
  // 12, w = 80, h = 300, edge_x = 1908 and centre_y = 540.
  int64_t edge_x = right ? X + saturating_sub(W, m) : X + m;
  int64_t centre_y = Y + int64_t{H} / 2;
  if (anchor) {
    // An auto-hiding dock stays flush with the edge and follows the anchor only vertically.
    if (!settings.autoHide) edge_x = anchor->x;
    centre_y = anchor->y;
  }
  // Continuing the example: left = 1828 and top = 390, and both are already inside the clamps.
  int64_t left = right ? edge_x - w : edge_x;
  int64_t top = centre_y - int64_t{h} / 2;
  left = clamp_into(left, X, W, w);
  top = clamp_into(top, Y, H, h);
  return {saturate_i32(left), saturate_i32(top), w, h};
}

PhysicalRect chat_window_rect(const PhysicalRect& work_area, const PhysicalRect& dock, double scale) {
  const int64_t X = work_area.x, Y = work_area.y;
  const uint32_t W = work_area.width, H = work_area.height;
  const uint32_t cw = scaled_length(kChatWidth, scale, W);
  const uint32_t ch = scaled_length(kChatHeight, scale, H);

  // By default the chat opens to the left of the dock; with the dock at x 1828 and cw 440, x is
  // 1388.
  int64_t x = int64_t{dock.x} - cw;
  if (x < X) x = int64_t{dock.x} + dock.width;  // no room on this side: open past the rail
  // The chat's vertical centre is lined up with the dock's before both coordinates are clamped
  // into the work area.
  int64_t y = int64_t{dock.y} - int64_t{ch} / 2 + int64_t{dock.height} / 2;
  x = clamp_into(x, X, W, cw);
  y = clamp_into(y, Y, H, ch);
  return {saturate_i32(x), saturate_i32(y), cw, ch};
}

// ---- Window work ----

Result<std::pair<double, double>> floating_cursor_position(shell::Shell& app) {
  auto position = app.cursor_position();
  if (!position.ok()) return std::move(position).take_error();
  return std::pair<double, double>(position->x, position->y);
}

std::optional<Monitor> choose_dock_monitor(shell::Shell& app, const std::string& dock, Screen screen) {
  auto monitor_of = [&](const std::string& label) -> std::optional<Monitor> {
    if (!app.has_window(label)) return std::nullopt;
    auto found = app.current_monitor(label);
    // Both a query error and a window with no monitor become nullopt here.
    return found.ok() ? *found : std::nullopt;
  };
  std::optional<Monitor> chosen;
  switch (screen) {
    case Screen::Main: chosen = monitor_of(kMainWindow); break;
    case Screen::Pointer:
      if (auto pointer = app.cursor_position(); pointer.ok()) chosen = app.monitor_from_point(pointer->x, pointer->y);
      break;
    case Screen::Primary: chosen = app.primary_monitor(); break;
  }
  // When the preferred choice fails, the fallbacks are, in order, the dock's own monitor, the main
  // window's, and the primary.
  if (chosen) return chosen;
  if (auto own = monitor_of(dock)) return own;
  if (auto main = monitor_of(kMainWindow)) return main;
  return app.primary_monitor();
}

Status dock_window_rect(shell::Shell& app, const std::string& dock, const Monitor& monitor, const FloatingState& state,
                        const std::optional<DockAnchor>& anchor) {
  return apply_window_rect(
      app, dock, dock_rect(monitor.work_area, monitor.scale_factor, state.settings, state.rail_height, anchor));
}

Status place_dock(shell::Shell& app, bool choose) {
  if (!app.has_window(kDockWindow)) return fail(kFloatingUnavailable);
  const FloatingState state = floating_state_snapshot(app);

  std::optional<Monitor> monitor;
  if (choose) {
    monitor = choose_dock_monitor(app, kDockWindow, state.settings.screen);
  } else {
    auto current = app.current_monitor(kDockWindow);
    // When keeping position, the dock's current monitor is used; otherwise the Main rule and its
    // fallbacks choose one.
    monitor = current.ok() && current->has_value() ? *current : choose_dock_monitor(app, kDockWindow, Screen::Main);
  }
  if (!monitor) return fail(kNoDisplay);

  std::optional<DockAnchor> anchor;
  if (!choose) {
    auto position = app.outer_position(kDockWindow);
    if (!position.ok()) return std::move(position).take_error();
    auto size = app.inner_size(kDockWindow);
    if (!size.ok()) return std::move(size).take_error();
    // The anchor is read from the dock's present frame, so a change in size keeps its edge-side x
    // and its vertical centre.
    anchor = dock_anchor(*position, *size, state.settings.edge);
  }
  return dock_window_rect(app, kDockWindow, *monitor, state, anchor);
}

Status place_floating_chat(shell::Shell& app) {
  if (!app.has_window(kDockWindow)) return fail(kMissingRail);
  if (!app.has_window(kChatWindow)) return fail(kMissingChat);
  auto monitor = app.current_monitor(kDockWindow);
  if (!monitor.ok()) return std::move(monitor).take_error();
  // The query succeeded, but the dock lies on no monitor.
  if (!monitor->has_value()) return fail(kNoDisplay);
  auto position = app.outer_position(kDockWindow);
  if (!position.ok()) return std::move(position).take_error();
  auto size = app.inner_size(kDockWindow);
  if (!size.ok()) return std::move(size).take_error();
  const Monitor& m = **monitor;
  // Outer position and inner size, the same pair that `apply_window_rect` compares against.
  PhysicalRect dock{position->x, position->y, size->width, size->height};
  return apply_window_rect(app, kChatWindow, chat_window_rect(m.work_area, dock, m.scale_factor));
}

Status apply_window_rect(shell::Shell& app, const std::string& label, const PhysicalRect& rect) {
  auto position = app.outer_position(label);
  if (!position.ok()) return std::move(position).take_error();
  auto size = app.inner_size(label);
  if (!size.ok()) return std::move(size).take_error();
  const PhysicalPosition target_position{rect.x, rect.y};
  const PhysicalSize target_size{rect.width, rect.height};
  // An identical frame sends nothing to the window.
  if (*position == target_position && *size == target_size) return {};
  // The size is set before the position; when the resize fails, the position is not changed.
  if (auto resized = app.set_size(label, target_size); !resized.ok()) return resized;
  return app.set_position(label, target_position);
}

Status focus_window(shell::Shell& app, const std::string& label) { return app.set_focus(label); }

}  // namespace workers::floating
