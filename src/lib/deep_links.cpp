#include "lib/deep_links.h"

#include "net/url.h"
#include "shell/deep_link.h"
#include "windows/windows.h"

namespace workers::app {

void deliver_deep_link(shell::Shell& app, const std::string& link) {
  std::string owned = link;
  auto& pending = app.state<PendingDeepLink>();
  {
    std::lock_guard lock(pending.mutex);
    pending.link = owned;
  }
  // Stored first: a main window created just now cannot hear the event, and takes the link when it starts.
  windows::open_main_window(app);
  (void)app.emit(kDeepLinkEvent, shell::Json(owned));
}

std::optional<std::string> take_pending_deep_link(PendingDeepLink& state) {
  std::lock_guard lock(state.mutex);
  return std::exchange(state.link, std::nullopt);
}

void on_second_instance(shell::Shell& app, const std::vector<std::string>& argv, const std::string& /*cwd*/) {
  // The program path is tested like any other argument, by the first launch's rule.
  auto links = shell::deep_links_in(argv, app.context().deep_link_schemes);
  if (!links.empty()) return deliver_deep_link(app, links.front());
  windows::open_main_window(app);
}

}  // namespace workers::app

namespace workers::app {

void on_deep_link_urls(shell::Shell& app, const std::vector<std::string>& urls) {
  std::optional<net::Url> first;
  for (const auto& text : urls) {
    auto url = net::Url::parse(text);
    if (!url) return;  // one bad entry spoils the whole list
    if (!first) first = std::move(url);
  }
  if (first) deliver_deep_link(app, first->href());
}

}  // namespace workers::app
