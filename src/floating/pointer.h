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

// A hidden dock waiting at its edge, as a step left it: until the pointer enters its band
// or the state changes, every step would only answer the same instant, so the watcher
// reads the pointer itself and leaves the main thread alone.
struct WaitingDock {
  FloatingState state;  // as the step saw it, not revealed
  shell::Monitor monitor;
  shell::PhysicalRect dock;
};

// How long the watcher trusts a WaitingDock before it asks a full step again (a monitor
// unplugged or a dock moved changes nothing in the store).
inline constexpr std::chrono::milliseconds kWaitingTrusted{500};

// Whether `now` still shows the dock the step left waiting: the fields a step reads.
bool same_for_step(const FloatingState& a, const FloatingState& b);

// One step, on the main thread: answers the watcher's next instant. Sets `waiting` when
// it leaves the dock hidden at its edge, waiting for the pointer.
Result<std::optional<Clock::time_point>> floating_pointer_step(shell::Shell& app,
                                                               std::optional<Clock::time_point> away_since,
                                                               Clock::time_point now = Clock::now(),
                                                               std::optional<WaitingDock>* waiting = nullptr);

using StepAnswer = Result<std::optional<Clock::time_point>>;

// What the watcher's loop reaches: the store, its sleep (false once the watcher is to
// stop), its step on the main thread (none once the watcher is to stop), the pointer
// read off the main thread, and the clock.
struct WatcherPorts {
  std::function<FloatingState()> read_state;
  std::function<bool(std::chrono::milliseconds)> sleep;
  std::function<std::optional<StepAnswer>(std::optional<Clock::time_point>, std::optional<WaitingDock>*)> step;
  std::function<Result<shell::PhysicalPosition>()> pointer;
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  // When set: blocks until the switch or the settings may have changed (false once the
  // watcher is to stop), in place of looking every 500 ms while the dock needs no pointer.
  std::function<bool()> wait_for_change;
};

// The watcher's loop, until a port says stop: every 80 ms while the dock is on and
// auto-hides or follows the pointer, a step, else it forgets the instant and waits for a
// change of the switch or the settings (or, without that port, looks again in 500 ms). A failed step is printed and keeps the instant it was given. While a step
// has left the dock waiting hidden, the loop reads the pointer itself and posts the
// next step only when the pointer enters the band, the state changes, or the wait has
// been trusted for 500 ms.
void run_pointer_watcher(const WatcherPorts& ports);

// Starts the watcher thread once; it stops when the shell's managed state goes.
Status start_floating_pointer_watcher(shell::Shell& app);

}  // namespace workers::floating
