// Events into the simulated pages, and the system handler for URLs.
#include "shell/sim/sim_shell.h"

namespace workers::shell::sim {

// An empty label broadcasts; any other label targets that one window. Either way only windows
// whose page origin is an app page get the event appended, and the log reads "emit event" or
// "emit_to label event".
Status SimShell::deliver_event_impl(const std::string& label, const std::string& event, const Json& payload) {
  if (auto s = record(label.empty() ? "emit" : "emit_to", (label.empty() ? "" : label + " ") + event); !s.ok())
    return s;
  for (auto& [window_label, w] : windows_) {
    if (!label.empty() && window_label != label) continue;
    if (!context().is_app_page(w.page_origin)) continue;
    w.events.emplace_back(event, payload);
  }
  return {};
}

// Queues the event on every app-page window and returns their labels. A window that answers events
// has its acknowledgement deferred to the loop now; the others hold it until answer_held_events.
// The emit_awaited log result is ignored, so an injected failure does not stop delivery.
std::vector<std::string> SimShell::deliver_awaited_event_impl(const std::string& event, const Json& payload,
                                                              std::function<void(const std::string&)> handled) {
  (void)record("emit_awaited", event);
  std::vector<std::string> reached;
  for (auto& [label, w] : windows_) {
    if (!context().is_app_page(w.page_origin)) continue;
    w.events.emplace_back(event, payload);
    reached.push_back(label);
    auto answer = [handled, label] { handled(label); };
    if (w.answers_events) {
      (void)defer(std::move(answer));
    } else {
      w.held_answers.push_back(std::move(answer));
    }
  }
  return reached;
}

// Unknown labels do nothing. The held list is emptied before deferring, so each held answer is
// sent once.
void SimShell::answer_held_events(const std::string& label) {
  SimWindow* w = window(label);
  if (!w) return;
  auto answers = std::exchange(w->held_answers, {});
  for (auto& answer : answers) (void)defer(std::move(answer));
}

Status SimShell::open_url_impl(const std::string& url) {
  if (auto s = record("open_url", url); !s.ok()) return s;
  opened_urls_.push_back(url);
  return {};
}

}  // namespace workers::shell::sim
