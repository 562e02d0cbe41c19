// Where the dock and the conversation window stand, and moving them there. All
// coordinates are physical pixels; the rectangle arithmetic is pure and done in 64
// bits with saturating conversions, so no monitor layout or scale factor can make it
// wrap. The window operations run on the main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "floating/state.h"
#include "runtime/result.h"
#include "shell/shell.h"

namespace workers::floating {

inline constexpr const char* kMainWindow = windows::kMainLabel;

// Logical pixels.
inline constexpr double kRailWidthSmall = 68;
inline constexpr double kRailWidthMedium = 80;
inline constexpr double kRailWidthLarge = 96;
inline constexpr uint32_t kRailHeightMin = 140;
inline constexpr uint32_t kRailHeightMax = 600;
inline constexpr double kDockMargin = 12;
inline constexpr double kChatWidth = 440;
inline constexpr double kChatHeight = 620;

inline constexpr const char* kFloatingUnavailable = "Floating workers is unavailable";
inline constexpr const char* kNoDisplay = "No display available";
inline constexpr const char* kMissingRail = "Missing worker rail";
inline constexpr const char* kMissingChat = "Missing worker chat";

// What keeps the dock where it stands while its size changes: its edge-side x (outer
// x, plus its width on the right edge) and its vertical centre.
struct DockAnchor {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const DockAnchor&) const = default;
};

// The integer nearest to v, halves away from zero (not-a-number stays not-a-number).
double nearest(double v);
// A float to an unsigned 32-bit count: negatives and not-a-number give 0, values past
// the top give the top, fractions are cut off.
uint32_t to_u32(double v);
// Unsigned subtraction that stops at 0.
uint32_t saturating_sub(uint32_t a, uint32_t b);
double rail_width(RailSize size);

DockAnchor dock_anchor(shell::PhysicalPosition outer, shell::PhysicalSize size, Edge edge);

// The dock's rectangle on a monitor's work area at scale `scale` (an unusable scale
// counts as 1.0). `rail_height` is in logical pixels and is kept to 140..600.
shell::PhysicalRect dock_rect(const shell::PhysicalRect& work_area, double scale, const FloatingSettings& settings,
                              uint32_t rail_height, const std::optional<DockAnchor>& anchor);

// The conversation window beside the dock `dock` (outer position, inner size), on the
// side away from the edge when there is room; `scale` is used as it comes.
shell::PhysicalRect chat_window_rect(const shell::PhysicalRect& work_area, const shell::PhysicalRect& dock,
                                     double scale);

// ---- Window work (main thread) ----

// The pointer in physical pixels.
Result<std::pair<double, double>> floating_cursor_position(shell::Shell& app);

// The monitor for the dock by the `screen` setting, then the dock's own, main's, the
// primary. Query errors are dropped and the next candidate tried.
std::optional<shell::Monitor> choose_dock_monitor(shell::Shell& app, const std::string& dock, Screen screen);

// Computes the dock's rectangle on `monitor` and applies it.
Status dock_window_rect(shell::Shell& app, const std::string& dock, const shell::Monitor& monitor,
                        const FloatingState& state, const std::optional<DockAnchor>& anchor);

// choose: pick the monitor by the `screen` setting and centre the dock on it; otherwise
// keep the dock's monitor, its edge x and its vertical centre.
Status place_dock(shell::Shell& app, bool choose);

// Places window `floating-chat` beside the dock.
Status place_floating_chat(shell::Shell& app);

// Moves and resizes a window; sends nothing when it already stands there.
Status apply_window_rect(shell::Shell& app, const std::string& label, const shell::PhysicalRect& rect);

Status focus_window(shell::Shell& app, const std::string& label);

}  // namespace workers::floating
