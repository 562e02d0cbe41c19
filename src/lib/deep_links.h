// Links of the program's own scheme: kept as the pending link, the main window brought
// forward, the pages told. Every route a link takes into the program ends here.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace workers::app {

inline constexpr const char* kDeepLinkEvent = "workers://deep-link";

// Managed state: the last delivered link the interface has not taken yet.
struct PendingDeepLink {
  std::mutex mutex;
  std::optional<std::string> link;
};

// Callable from any thread.
void deliver_deep_link(shell::Shell& app, const std::string& link);
std::optional<std::string> take_pending_deep_link(PendingDeepLink& state);
// The single-instance guard's callback, on the main thread: delivers the first argument that
// is a "<scheme>://" link of a deep-link scheme (scheme written back in lower case).
void on_second_instance(shell::Shell& app, const std::vector<std::string>& argv, const std::string& cwd);
// Links the system hands the running program: all must be URLs, and only the first is delivered.
void on_deep_link_urls(shell::Shell& app, const std::vector<std::string>& urls);

}  // namespace workers::app
