// The pointer watcher: a thread that moves the dock to the pointer's monitor (screen =
// pointer) and reveals an auto-hiding dock when the pointer comes near, hiding it again
// 700 ms after the pointer left. The thread keeps only the period and one instant; each
// step's window work runs on the main thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "floating/state.h"
#include "runtime/result.h"
#include "shell/shell.h"

namespace workers::floating {

using Clock = std::chrono::steady_clock;

inline constexpr std::chrono::milliseconds kPointerStepPeriod{80};
inline constexpr std::chrono::milliseconds kPointerIdlePeriod{500};
inline constexpr std::chrono::milliseconds kHideDelay{700};
inline constexpr double kHoverMargin = 24;  // logical pixels around a revealed dock
inline constexpr double kEdgeBand = 4;      // logical pixels at the edge where a hidden dock waits

// Whether the pointer (px, py) is near the dock `dock` (outer position, inner size) on
// `monitor`, whose scale is used as it comes. A hidden dock's band lies at the monitor's
// own edge, not its work area's: a panel on the dock's side must not swallow the edge
// gesture, and the band still ends where the monitor does, so the pointer on a
// neighbouring monitor is never near it.
bool pointer_near_dock(const FloatingState& state, const shell::Monitor& monitor, const shell::PhysicalRect& dock,
                       double px, double py);

struct RevealDecision {
  std::optional<bool> set_revealed;      // the reveal change to make, if any
  std::optional<Clock::time_point> away_since;  // the watcher's instant for the next step
};

// The reveal half of a step, for a dock that is shown and auto-hides.
RevealDecision decide_reveal(const FloatingState& state, bool near, std::optional<Clock::time_point> away_since,
                             Clock::time_point now);

// One step, on the main thread: answers the watcher's next instant.
Result<std::optional<Clock::time_point>> floating_pointer_step(shell::Shell& app,
                                                               std::optional<Clock::time_point> away_since,
                                                               Clock::time_point now = Clock::now());

using StepAnswer = Result<std::optional<Clock::time_point>>;

// What the watcher's loop reaches: the store, its sleep (false once the watcher is to
// stop) and its step on the main thread (none once the watcher is to stop).
struct WatcherPorts {
  std::function<FloatingState()> read_state;
  std::function<bool(std::chrono::milliseconds)> sleep;
  std::function<std::optional<StepAnswer>(std::optional<Clock::time_point>)> step;
};

// The watcher's loop, until a port says stop: a step every 80 ms while the dock is on
// and auto-hides or follows the pointer, else a look every 500 ms that forgets the
// instant. A failed step is printed and keeps the instant it was given.
void run_pointer_watcher(const WatcherPorts& ports);

// Starts the watcher thread once; it stops when the shell's managed state goes.
Status start_floating_pointer_watcher(shell::Shell& app);

}  // namespace workers::floating
