// Events to the program's own listeners and into the pages, window events and second launches
// handed to the program, and the system handler for URLs.
#include "shell/shell.h"

#include <exception>

#include "shell/channels.h"

namespace workers::shell {

// ---- Events -----------------------------------------------------------------------------------------

Status Shell::emit(const std::string& event, const Json& payload) {
  // Matching handlers are copied under the lock and called after it is released, so a handler may
  // call listen or unlisten without blocking on mutex_.
  std::vector<std::function<void(const Json&)>> local;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, entry] : listeners_)
      if (entry.first == event) local.push_back(entry.second);
  }
  // Local listeners run first and regardless of whether page delivery later succeeds.
  for (auto& fn : local) fn(payload);
  Status delivered = on_main([&] { return deliver_event_impl("", event, payload); });
  // Channel subscribers get the event only when delivery to the pages succeeded, and the delivery
  // status is what the caller gets back.
  if (delivered.ok()) channels_->publish("", event, payload);
  return delivered;
}

Status Shell::emit_to(const std::string& label, const std::string& event, const Json& payload) {
  Status delivered = on_main([&] { return deliver_event_impl(label, event, payload); });
  if (delivered.ok()) channels_->publish(label, event, payload);
  return delivered;
}

ListenerId Shell::listen(const std::string& event, std::function<void(const Json&)> handler) {
  std::lock_guard lock(mutex_);
  // Ids come from an increasing counter, so each call to listen returns a new id. Erasing an
  // unknown id in unlisten does nothing.
  ListenerId id = next_listener_++;
  listeners_[id] = {event, std::move(handler)};
  return id;
}

void Shell::unlisten(ListenerId id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

void Shell::fire_second_instance(const std::vector<std::string>& argv, const std::string& cwd) {
  // With no second-instance handler set, the launch arguments are dropped.
  if (second_instance_) second_instance_(*this, argv, cwd);
}

void Shell::add_monitors_changed_handler(std::function<void(Shell&)> handler) {
  std::lock_guard lock(mutex_);
  monitors_changed_handlers_.push_back(std::move(handler));
}

void Shell::fire_monitors_changed() {
  // Handlers move windows, which is no work for inside the platform's callback.
  (void)queue_.defer([this] {
    std::vector<std::function<void(Shell&)>> handlers;
    {
      std::lock_guard lock(mutex_);
      // The handler list is snapshotted, so handlers added while this runs are not called until
      // the next change.
      handlers = monitors_changed_handlers_;
    }
    for (const auto& handler : handlers) {
      try {
        handler(*this);
      } catch (const std::exception& e) {
        // The first handler that throws stops the shell, and the handlers after it are skipped.
        fatal_stop(e.what());
        return;
      }
    }
  });
}

void Shell::fire_window_event(const std::string& label, WindowEvent& event,
                              const std::vector<WindowEventHandler>& handlers) {
  for (const auto& handler : handlers) {
    try {
      // Every handler receives the same event object by reference, so a later handler sees any
      // change an earlier one made.
      handler(*this, label, event);
    } catch (const std::exception& e) {
      fatal_stop(e.what());
      return;
    }
  }
}

Status Shell::open_url(const std::string& url) { return on_main([&] { return open_url_impl(url); }); }

}  // namespace workers::shell
