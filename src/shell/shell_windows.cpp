// The shell's windows, monitors and pointer: each call runs on the main thread (the platform
// answers it there) and the shell keeps its own registry of labels.
#include "shell/shell.h"

#include <algorithm>

#include "shell/channels.h"

namespace workers::shell {

// ---- Windows, monitors: marshalled to the main thread ------------------------------------------

Status Shell::create_window(WindowOptions options) {
  // The label is copied before options is moved into the main-thread task.
  std::string label = options.label;
  Status created =
      on_main([this, options = std::move(options)]() mutable { return create_window_impl(std::move(options)); });
  if (created.ok()) {
    std::lock_guard lock(mutex_);
    // The label is recorded only after the platform created the window, so has_window and
    // window_labels list only windows that were created.
    windows_.push_back(label);
  }
  return created;
}

bool Shell::has_window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  return std::find(windows_.begin(), windows_.end(), label) != windows_.end();
}

std::vector<std::string> Shell::window_labels() const {
  std::lock_guard lock(mutex_);
  return windows_;
}

void Shell::window_destroyed(const std::string& label) {
  {
    std::lock_guard lock(mutex_);
    // std::erase removes every entry equal to the label, so repeated entries for the label are all
    // removed.
    std::erase(windows_, label);
  }
  // Channel state for the window is dropped together with the registry entry.
  channels_->drop_window(label);
}
Status Shell::load_page(const std::string& label) { return on_main([&] { return load_page_impl(label); }); }
// A window never shows without its page.
Status Shell::show(const std::string& label) {
  return on_main([&] {
    if (auto loaded = load_page_impl(label); !loaded.ok()) return loaded;
    return show_impl(label);
  });
}
Status Shell::hide(const std::string& label) { return on_main([&] { return hide_impl(label); }); }
Status Shell::unminimize(const std::string& label) { return on_main([&] { return unminimize_impl(label); }); }
Status Shell::set_focus(const std::string& label) {
  return on_main([&] {
    // As with show, focusing first makes sure the page is loaded, and a failed load is returned
    // without focusing.
    if (auto loaded = load_page_impl(label); !loaded.ok()) return loaded;
    return set_focus_impl(label);
  });
}
Result<bool> Shell::is_visible(const std::string& label) { return on_main([&] { return is_visible_impl(label); }); }
Status Shell::center(const std::string& label) { return on_main([&] { return center_impl(label); }); }
Result<PhysicalPosition> Shell::outer_position(const std::string& label) {
  return on_main([&] { return outer_position_impl(label); });
}
Result<PhysicalSize> Shell::inner_size(const std::string& label) {
  return on_main([&] { return inner_size_impl(label); });
}
Status Shell::set_size(const std::string& label, PhysicalSize size) {
  return on_main([&] { return set_size_impl(label, size); });
}
Status Shell::set_position(const std::string& label, PhysicalPosition position) {
  return on_main([&] { return set_position_impl(label, position); });
}
Status Shell::set_ignore_cursor_events(const std::string& label, bool ignore) {
  return on_main([&] { return set_ignore_cursor_events_impl(label, ignore); });
}
Status Shell::start_dragging(const std::string& label) { return on_main([&] { return start_dragging_impl(label); }); }
Status Shell::clear_browsing_data(const std::string& label) {
  if (queue_.is_main_thread()) return fail("clear_browsing_data waits for the main loop and cannot run on it");
  // The platform reports completion through a callback rather than a return value, so a reply
  // channel carries the Status back to this thread, which blocks in recv.
  auto [sender, receiver] = reply_channel<Status>();
  auto posted = queue_.post([this, label, sender = std::move(sender)]() mutable {
    clear_browsing_data_impl(label, [sender = std::move(sender)](Status cleared) mutable { sender.send(std::move(cleared)); });
  });
  // If posting to the main loop fails, or the channel closes without an answer, that error is
  // returned instead of the clearing result.
  if (!posted.ok()) return std::move(posted).take_error();
  auto answer = receiver.recv();
  if (!answer.ok()) return std::move(answer).take_error();
  return std::move(answer).value();
}
Result<uint64_t> Shell::native_handle(const std::string& label) {
  return on_main([&] { return native_handle_impl(label); });
}
Result<WindowFacts> Shell::window_facts(const std::string& label) {
  return on_main([&] { return window_facts_impl(label); });
}
Status Shell::toggle_maximize(const std::string& label) { return on_main([&] { return toggle_maximize_impl(label); }); }
Result<PhysicalRect> Shell::webview_bounds(const std::string& label) {
  return on_main([&] { return webview_bounds_impl(label); });
}

std::vector<Monitor> Shell::monitors() { return on_main([&] { return monitors_impl(); }); }
std::optional<Monitor> Shell::primary_monitor() { return on_main([&] { return primary_monitor_impl(); }); }

// Our own lookup: the platform's answers the nearest monitor even for a point on none.
std::optional<Monitor> Shell::monitor_from_point(double x, double y) {
  for (const Monitor& m : monitors()) {
    double left = m.position.x, top = m.position.y;
    // Bounds are half-open. A monitor at x 0 with width 1920 covers x from 0 through 1919, so a
    // point at x 1920 belongs to the next monitor or to none. If no monitor contains the point,
    // the result is nullopt.
    if (x >= left && y >= top && x < left + m.size.width && y < top + m.size.height) return m;
  }
  return std::nullopt;
}

Result<std::optional<Monitor>> Shell::current_monitor(const std::string& label) {
  return on_main([&] { return current_monitor_impl(label); });
}
Result<PhysicalPosition> Shell::cursor_position() { return on_main([&] { return cursor_position_impl(); }); }

std::optional<Monitor> monitor_with_largest_overlap(const PhysicalRect& rect, const std::vector<Monitor>& monitors) {
  std::optional<Monitor> best;
  int64_t best_area = 0;
  for (const Monitor& m : monitors) {
    int64_t left = std::max<int64_t>(rect.x, m.position.x);
    int64_t top = std::max<int64_t>(rect.y, m.position.y);
    // Edges are summed in 64-bit, so a position plus a size cannot overflow the narrower
    // coordinate type.
    int64_t right = std::min<int64_t>(int64_t{rect.x} + rect.width, int64_t{m.position.x} + m.size.width);
    int64_t bottom = std::min<int64_t>(int64_t{rect.y} + rect.height, int64_t{m.position.y} + m.size.height);
    // Non-overlapping monitors give an area of 0. For rect x 1800 y 0 size 400x300, a 1920x1080
    // monitor at x 0 overlaps 120x300 = 36000, and one at x 1920 overlaps 280x300 = 84000, so the
    // second is chosen.
    int64_t area = std::max<int64_t>(0, right - left) * std::max<int64_t>(0, bottom - top);
    // The comparison is strict, so on a tie the earlier monitor wins, and a rect that touches no
    // monitor yields nullopt.
    if (area > best_area) {
      best_area = area;
      best = m;
    }
  }
  return best;
}

}  // namespace workers::shell
