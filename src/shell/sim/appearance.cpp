#include "shell/appearance.h"
#include "shell/sim/sim_shell.h"

namespace workers::shell::sim {

// Logged as "set_dark dark", "set_dark light" or "set_dark desktop".
class SimAppearance final : public Appearance {
 public:
  explicit SimAppearance(Shell& shell) : Appearance(shell) {}

 protected:
  Status set_dark_impl(std::optional<bool> dark) override {
    return static_cast<SimShell&>(shell()).record("set_dark", !dark ? "desktop" : *dark ? "dark" : "light");
  }
};

WORKERS_FACILITY("sim", Appearance, SimAppearance);

}  // namespace workers::shell::sim
