// Events into the simulated pages, and the system handler for URLs.
#include "shell/sim/sim_shell.h"

namespace workers::shell::sim {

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

Status SimShell::open_url_impl(const std::string& url) {
  if (auto s = record("open_url", url); !s.ok()) return s;
  opened_urls_.push_back(url);
  return {};
}

}  // namespace workers::shell::sim
