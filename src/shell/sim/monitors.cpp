// Simulated monitors and the pointer.
#include "shell/sim/sim_shell.h"

namespace workers::shell::sim {

void SimShell::add_monitor(Monitor monitor, bool primary) {
  // The first monitor added by a test replaces the default one.
  if (monitors_.size() == 1 && monitors_[0].name == "sim-0") monitors_.clear();
  monitors_.push_back(std::move(monitor));
  // The new monitor becomes primary when asked or when it is the only one; adding a non-primary
  // second monitor keeps primary_ at 0.
  if (primary || monitors_.size() == 1) primary_ = monitors_.size() - 1;
}

void SimShell::remove_monitor(const std::string& name) {
  for (std::size_t i = 0; i < monitors_.size(); ++i) {
    if (monitors_[i].name != name) continue;
    monitors_.erase(monitors_.begin() + static_cast<std::ptrdiff_t>(i));
    // Keeps primary_ on the same monitor when an earlier one goes. If the primary itself goes,
    // index 0 becomes primary. An unknown name changes nothing and fires no change.
    if (primary_ == i) primary_ = 0;
    else if (primary_ > i) --primary_;
    fire_monitors_changed();
    return;
  }
}

void SimShell::set_pointer(PhysicalPosition position) {
  std::lock_guard lock(pointer_->mutex);
  pointer_->position = position;
}

std::vector<Monitor> SimShell::monitors_impl() { return monitors_; }

std::optional<Monitor> SimShell::primary_monitor_impl() {
  if (!record("primary_monitor").ok() || monitors_.empty()) return std::nullopt;
  return monitors_.at(primary_);
}

Result<std::optional<Monitor>> SimShell::current_monitor_impl(const std::string& label) {
  if (auto s = record("current_monitor", label); !s.ok()) return std::move(s).take_error();
  auto found = find(label);
  if (!found.ok()) return std::move(found).take_error();
  const SimWindow& w = **found;
  // The window's physical rectangle picks the monitor it overlaps most.
  return monitor_with_largest_overlap({w.position.x, w.position.y, w.size.width, w.size.height}, monitors_);
}

Result<PhysicalPosition> SimShell::cursor_position_impl() {
  if (auto s = record("cursor_position"); !s.ok()) return std::move(s).take_error();
  std::lock_guard lock(pointer_->mutex);
  return pointer_->position;
}

// The returned function captures pointer_ alone, not the shell, and reads the position under the
// pointer's own mutex, so it can run off the loop.
std::function<Result<PhysicalPosition>()> SimShell::off_loop_pointer_impl() {
  return [pointer = pointer_]() -> Result<PhysicalPosition> {
    std::lock_guard lock(pointer->mutex);
    return pointer->position;
  };
}

}  // namespace workers::shell::sim
