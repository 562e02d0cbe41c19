#include "floating/pointer.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "floating/geometry.h"
#include "floating/visibility.h"

namespace workers::floating {

using shell::PhysicalRect;

bool pointer_near_dock(const FloatingState& s, const shell::Monitor& monitor, const PhysicalRect& dock, double px,
                       double py) {
  const double scale = monitor.scale_factor;
  const double margin = kHoverMargin * scale;
  const double top = dock.y, bottom = double(dock.y) + dock.height;
  if (py < top - margin || py > bottom + margin) return false;
  if (s.revealed) return px >= dock.x - margin && px <= double(dock.x) + dock.width + margin;
  const double band = kEdgeBand * scale;
  const double left = monitor.position.x, right = double(monitor.position.x) + monitor.size.width;
  if (s.settings.edge == Edge::Right) return px >= right - band && px < right;
  return px >= left && px <= left + band;
}

RevealDecision decide_reveal(const FloatingState& s, bool near, std::optional<Clock::time_point> away_since,
                             Clock::time_point now) {
  if (near || s.needs_attention || s.expanded) {
    if (!s.revealed) return {true, std::nullopt};
    return {};
  }
  const Clock::time_point since = away_since.value_or(now);
  const auto gone = now > since ? now - since : Clock::duration::zero();
  if (s.revealed && gone >= kHideDelay) return {false, since};
  return {std::nullopt, since};
}

bool same_for_step(const FloatingState& a, const FloatingState& b) {
  return a.enabled == b.enabled && a.ready == b.ready && a.expanded == b.expanded && a.revealed == b.revealed &&
         a.active == b.active && a.needs_attention == b.needs_attention && a.main_focused == b.main_focused &&
         a.rail_height == b.rail_height && a.revision == b.revision && a.settings == b.settings;
}

Result<std::optional<Clock::time_point>> floating_pointer_step(shell::Shell& app,
                                                               std::optional<Clock::time_point> away_since,
                                                               Clock::time_point now,
                                                               std::optional<WaitingDock>* waiting) {
  using Answer = std::optional<Clock::time_point>;
  const FloatingState s = floating_state_snapshot(app);
  if (!app.has_window(kDockWindow)) return fail(kFloatingUnavailable);
  if (!dock_should_show(s)) return Answer{};
  auto visible = app.is_visible(kDockWindow);
  if (!visible.ok()) return std::move(visible).take_error();
  if (!*visible) return Answer{};
  auto current = app.current_monitor(kDockWindow);
  if (!current.ok()) return std::move(current).take_error();
  if (!current->has_value()) {
    // Back on the primary monitor once, where the next step finds it, rather than failing
    // every step.
    if (auto placed = place_lost_dock(app, s, "[workers] floating pointer: "); !placed.ok())
      return std::move(placed).take_error();
    return Answer{};
  }
  const shell::Monitor dock_monitor = **current;

  if (s.settings.screen == Screen::Pointer && !s.expanded) {
    auto pointer = app.cursor_position();
    if (!pointer.ok()) return std::move(pointer).take_error();
    auto under = app.monitor_from_point(pointer->x, pointer->y);
    // Monitors are told apart by their positions only.
    if (under && under->position != dock_monitor.position) {
      if (auto moved = dock_window_rect(app, kDockWindow, *under, s, std::nullopt); !moved.ok())
        return std::move(moved).take_error();
      return Answer{};
    }
  }
  if (!s.settings.autoHide) return Answer{};

  auto pointer = floating_cursor_position(app);
  if (!pointer.ok()) return std::move(pointer).take_error();
  auto position = app.outer_position(kDockWindow);
  if (!position.ok()) return std::move(position).take_error();
  auto size = app.inner_size(kDockWindow);
  if (!size.ok()) return std::move(size).take_error();
  const PhysicalRect dock{position->x, position->y, size->width, size->height};
  const bool near = pointer_near_dock(s, dock_monitor, dock, pointer->first, pointer->second);
  const RevealDecision decision = decide_reveal(s, near, away_since, now);
  if (decision.set_revealed) {
    if (auto changed = set_dock_revealed(app, *decision.set_revealed); !changed.ok())
      return std::move(changed).take_error();
  }
  const bool hidden = decision.set_revealed ? !*decision.set_revealed : !s.revealed;
  if (waiting && hidden && !near && !s.needs_attention && !s.expanded && s.settings.screen != Screen::Pointer) {
    FloatingState seen = s;
    seen.revealed = false;
    *waiting = WaitingDock{seen, dock_monitor, dock};
  }
  return decision.away_since;
}

void run_pointer_watcher(const WatcherPorts& ports) {
  std::optional<Clock::time_point> away_since;
  std::optional<WaitingDock> waiting;
  Clock::time_point waiting_since{};
  for (;;) {
    const FloatingState s = ports.read_state();
    if (!s.enabled || !(s.settings.autoHide || s.settings.screen == Screen::Pointer)) {
      away_since.reset();
      waiting.reset();
      // Nothing to watch: a dock that is off or stays put costs no wakeups until that changes.
      if (ports.wait_for_change ? !ports.wait_for_change() : !ports.sleep(kPointerIdlePeriod)) return;
      continue;
    }
    if (!ports.sleep(kPointerStepPeriod)) return;
    if (waiting && ports.pointer && same_for_step(waiting->state, s) &&
        ports.now() - waiting_since < kWaitingTrusted) {
      // The step would find the pointer away and answer the same instant.
      auto p = ports.pointer();
      if (p.ok() && !pointer_near_dock(waiting->state, waiting->monitor, waiting->dock, p->x, p->y)) continue;
    }
    waiting.reset();
    auto answer = ports.step(away_since, &waiting);
    if (!answer) return;
    if (answer->ok()) {
      away_since = **answer;
      if (waiting) waiting_since = ports.now();
      continue;
    }
    waiting.reset();
    std::fprintf(stderr, "[workers] floating pointer: %s\n", answer->error().c_str());
    // A loop that has ended takes no more steps; wait to be stopped.
    if (answer->error() == kEventLoopGone && !ports.sleep(std::chrono::hours(24))) return;
  }
}

namespace {

// What the watcher thread and its posted steps share. A step still queued when the
// watcher goes (tests end their shells) only touches this, never the watcher.
struct WatcherSync {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  bool changed = false;  // the switch or the settings changed since the watcher last waited
};

struct StepSlot {
  std::shared_ptr<WatcherSync> sync;
  std::optional<StepAnswer> answer;
  std::optional<WaitingDock> waiting;
  bool dropped = false;
};

// Marks the step dropped when its job is destroyed without having run.
struct StepGuard {
  std::shared_ptr<StepSlot> slot;
  bool ran = false;
  StepGuard(std::shared_ptr<StepSlot> s) : slot(std::move(s)) {}
  StepGuard(const StepGuard&) = delete;
  ~StepGuard() {
    if (ran) return;
    std::lock_guard lock(slot->sync->mutex);
    slot->dropped = true;
    slot->sync->wake.notify_all();
  }
};

// Owns the watcher thread. The program never ends it; a shell that goes away (tests)
// stops and joins it, and a step that waits for a loop that has ended gives up.
class PointerWatcher {
 public:
  PointerWatcher(shell::Shell& app, std::shared_ptr<FloatingStore> store)
      : app_(app),
        store_(std::move(store)),
        pointer_(app.off_loop_pointer()),
        sync_(std::make_shared<WatcherSync>()) {}
  ~PointerWatcher() {
    {
      std::lock_guard lock(store_->mutex);
      store_->on_mode_change = nullptr;
    }
    {
      std::lock_guard lock(sync_->mutex);
      sync_->stop = true;
    }
    sync_->wake.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  Status start() {
    {
      // Shares only the sync, so a call racing the watcher's end touches nothing freed.
      std::lock_guard lock(store_->mutex);
      store_->on_mode_change = [sync = sync_] {
        {
          std::lock_guard lock(sync->mutex);
          sync->changed = true;
        }
        sync->wake.notify_all();
      };
    }
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
      return fail(e.what());
    }
    return {};
  }

 private:
  // False once the watcher is to stop.
  bool sleep(std::chrono::milliseconds period) {
    std::unique_lock lock(sync_->mutex);
    return !sync_->wake.wait_for(lock, period, [this] { return sync_->stop; });
  }

  // False once the watcher is to stop.
  bool wait_for_change() {
    std::unique_lock lock(sync_->mutex);
    sync_->wake.wait(lock, [this] { return sync_->stop || sync_->changed; });
    sync_->changed = false;
    return !sync_->stop;
  }

  // Posts the step and waits for it; none when the watcher is to stop first.
  std::optional<StepAnswer> step(std::optional<Clock::time_point> away_since, std::optional<WaitingDock>* waiting) {
    auto slot = std::make_shared<StepSlot>();
    slot->sync = sync_;
    auto guard = std::make_shared<StepGuard>(slot);
    Status posted = app_.run_on_main_thread([guard, away_since, &app = app_]() mutable {
      std::optional<WaitingDock> waiting;
      auto answer = floating_pointer_step(app, away_since, Clock::now(), &waiting);
      std::lock_guard lock(guard->slot->sync->mutex);
      guard->slot->answer = std::move(answer);
      guard->slot->waiting = std::move(waiting);
      guard->ran = true;
      guard->slot->sync->wake.notify_all();
    });
    guard.reset();
    if (!posted.ok()) return StepAnswer(std::move(posted).take_error());
    std::unique_lock lock(sync_->mutex);
    sync_->wake.wait(lock, [&] { return sync_->stop || slot->answer || slot->dropped; });
    if (slot->answer) {
      *waiting = std::move(slot->waiting);
      return std::move(*slot->answer);
    }
    if (slot->dropped) return StepAnswer(fail("receiving on a closed channel"));
    return std::nullopt;
  }

  void run() {
    run_pointer_watcher({[this] { return floating_state(*store_); },
                         [this](std::chrono::milliseconds period) { return sleep(period); },
                         [this](std::optional<Clock::time_point> away_since, std::optional<WaitingDock>* waiting) {
                           return step(away_since, waiting);
                         },
                         pointer_,
                         [] { return Clock::now(); },
                         [this] { return wait_for_change(); }});
  }

  // The thread reaches the shell only to post steps: its queue outlives the managed
  // states, and the store it reads is its own reference.
  shell::Shell& app_;
  std::shared_ptr<FloatingStore> store_;
  std::function<Result<shell::PhysicalPosition>()> pointer_;  // its own, read on this thread
  std::shared_ptr<WatcherSync> sync_;
  std::thread thread_;
};

}  // namespace

Status start_floating_pointer_watcher(shell::Shell& app) {
  auto store = app.shared_state<FloatingStore>();
  if (!store) return fail("the dock's state is not managed");
  auto watcher = std::make_shared<PointerWatcher>(app, std::move(store));
  if (!app.manage(watcher)) return {};  // already running
  return watcher->start();
}

}  // namespace workers::floating
