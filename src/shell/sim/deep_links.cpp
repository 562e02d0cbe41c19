/*
 * Startup arguments come from the simulated shell's scripted ones. Each scheme registration is
 * logged and, unless an injected failure answers, kept in call order.
 */
#include "shell/sim/deep_links.h"

namespace workers::shell::sim {

WORKERS_FACILITY("sim", DeepLinks, SimDeepLinks);

std::vector<std::string> SimDeepLinks::process_arguments() {
  return static_cast<SimShell&>(shell()).startup_args();
}

Status SimDeepLinks::register_scheme_impl(const std::string& scheme) {
  if (auto s = static_cast<SimShell&>(shell()).record("register_url_scheme", scheme); !s.ok()) return s;
  registered_.push_back(scheme);
  return {};
}

}  // namespace workers::shell::sim
