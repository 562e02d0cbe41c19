// Global hotkeys: key combinations that reach the program whichever window has the focus.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "shell/facility.h"
#include "shell/key_combination.h"

namespace workers::shell {

enum class HotkeyState { Pressed = 0, Released = 1 };
// Presses arrive on the main thread; releases may arrive on another thread.
using HotkeyHandler = std::function<void(Shell&, const KeyCombination&, HotkeyState)>;

class Hotkeys : public Facility {
 public:
  // Set before the loop runs.
  void set_handler(HotkeyHandler handler);
  // Registering a registered combination again is no error.
  Status register_hotkey(const KeyCombination& combination);
  Status unregister_hotkey(const KeyCombination& combination);
  bool is_registered(const KeyCombination& combination) const;

 protected:
  using Facility::Facility;
  // Each runs on the main thread.
  virtual Status grab_impl(const KeyCombination& combination) = 0;
  virtual Status ungrab_impl(const KeyCombination& combination) = 0;

  // What the platform saw of a registered combination: every press, the repeats of a held
  // key included, and the release. The program gets one press per hold and its release.
  // Call them outside any iteration over the platform's own grabs: the handler may
  // register or unregister combinations.
  void key_down(uint32_t id);
  void key_up(uint32_t id);
  bool is_held(uint32_t id) const;

 private:
  mutable std::mutex mutex_;
  std::map<uint32_t, KeyCombination> registered_;
  std::set<uint32_t> held_;
  HotkeyHandler handler_;
};

inline Hotkeys& hotkeys(Shell& shell) { return shell.facility<Hotkeys>(); }

}  // namespace workers::shell
