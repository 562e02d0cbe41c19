// The simulated file opener: logs what would be opened or revealed ("open_path",
// "reveal_path" with the path), answers at once or fails as injected, and treats the files a test
// names as executable.
#pragma once

#include <set>
#include <string>

#include "shell/opener.h"
#include "shell/sim/sim_shell.h"

namespace workers::shell::sim {

class SimOpener final : public Opener {
 public:
  explicit SimOpener(Shell& shell) : Opener(shell) {}
  // Files at these paths count as executable types, whatever their name.
  void set_executable(const std::filesystem::path& path) { executable_.insert(path.string()); }

 protected:
  Status open_impl(const std::filesystem::path& path) override;
  void reveal_impl(const std::filesystem::path& path, RevealDone done) override;
  bool is_executable_type_impl(const std::filesystem::path& path) override;

 private:
  std::set<std::string> executable_;
};

inline SimOpener& opener(SimShell& sim) { return static_cast<SimOpener&>(shell::opener(sim)); }

}  // namespace workers::shell::sim
