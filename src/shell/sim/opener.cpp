/*
 * Opening and revealing only log the path. reveal hands the log result straight to its callback
 * before returning. A path is executable only when its exact string was set.
 */
#include "shell/sim/opener.h"

namespace workers::shell::sim {

WORKERS_FACILITY("sim", Opener, SimOpener);

Status SimOpener::open_impl(const std::filesystem::path& path) {
  return static_cast<SimShell&>(shell()).record("open_path", path.string());
}

void SimOpener::reveal_impl(const std::filesystem::path& path, RevealDone done) {
  done(static_cast<SimShell&>(shell()).record("reveal_path", path.string()));
}

bool SimOpener::is_executable_type_impl(const std::filesystem::path& path) {
  return executable_.count(path.string()) > 0;
}

}  // namespace workers::shell::sim
