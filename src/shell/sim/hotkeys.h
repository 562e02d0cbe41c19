// Simulated global hotkeys: presses and held keys as the platform reports them.
#pragma once

#include "shell/hotkeys.h"
#include "shell/sim/sim_shell.h"

namespace workers::shell::sim {

class SimHotkeys final : public Hotkeys {
 public:
  explicit SimHotkeys(Shell& shell) : Hotkeys(shell) {}

  // A press and its release; the press arrives on the calling (main) thread, the release
  // on another thread, as the desktop may deliver it.
  void press(const KeyCombination& combination) { hold(combination, 0); }
  // A held key: the press, `repeats` further presses as the key repeats, then the release.
  void hold(const KeyCombination& combination, int repeats);

 protected:
  Status grab_impl(const KeyCombination& combination) override;
  Status ungrab_impl(const KeyCombination& combination) override;

 private:
  SimShell& sim() const { return static_cast<SimShell&>(shell()); }
};

inline SimHotkeys& hotkeys(SimShell& sim) { return static_cast<SimHotkeys&>(shell::hotkeys(sim)); }

}  // namespace workers::shell::sim
