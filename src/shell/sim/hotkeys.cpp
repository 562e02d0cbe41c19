/*
 * Grabbing and releasing a hotkey only log its id and may fail as injected. hold logs one "hotkey"
 * entry, reports repeats + 1 key-downs, then one key-up from a separate thread that is joined
 * before returning.
 */
#include "shell/sim/hotkeys.h"

#include <string>
#include <thread>

namespace workers::shell::sim {

WORKERS_FACILITY("sim", Hotkeys, SimHotkeys);

void SimHotkeys::hold(const KeyCombination& combination, int repeats) {
  (void)sim().record("hotkey", std::to_string(combination.id));
  // The loop is inclusive: repeats 2 sends three key-downs.
  for (int i = 0; i <= repeats; ++i) key_down(combination.id);
  std::thread release([&] { key_up(combination.id); });
  release.join();
}

Status SimHotkeys::grab_impl(const KeyCombination& c) { return sim().record("register_hotkey", std::to_string(c.id)); }

Status SimHotkeys::ungrab_impl(const KeyCombination& c) {
  return sim().record("unregister_hotkey", std::to_string(c.id));
}

}  // namespace workers::shell::sim
