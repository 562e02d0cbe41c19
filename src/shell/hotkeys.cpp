/*
 * Keeps the registered key combinations and which of them are held, and turns the platform's raw
 * key events into one press and one release per hold for a single handler. Registering checks the
 * plugin, asks the platform to grab on the main thread, and records the combination only once the
 * grab succeeds. One mutex guards both maps and the handler; key_down and key_up copy what they
 * need under it and call the handler after releasing it, so the handler may register or unregister
 * combinations.
 */
#include "shell/hotkeys.h"

namespace workers::shell {

namespace {
constexpr const char* kNoHotkeys = "the global shortcut facility is not initialised";
}

void Hotkeys::set_handler(HotkeyHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

Status Hotkeys::register_hotkey(const KeyCombination& combination) {
  if (!shell().has_plugin(Plugin::GlobalShortcut)) return fail(kNoHotkeys);
  // An id already registered returns success without a second grab.
  if (is_registered(combination)) return {};
  Status status = on_main([&] { return grab_impl(combination); });
  if (status.ok()) {
    std::lock_guard lock(mutex_);
    registered_[combination.id] = combination;
  }
  return status;
}

Status Hotkeys::unregister_hotkey(const KeyCombination& combination) {
  if (!shell().has_plugin(Plugin::GlobalShortcut)) return fail(kNoHotkeys);
  Status status = on_main([&] { return ungrab_impl(combination); });
  if (status.ok()) {
    std::lock_guard lock(mutex_);
    registered_.erase(combination.id);
    // Clearing the held mark too means a release that arrives after unregistering finds no press
    // and reaches no handler.
    held_.erase(combination.id);
  }
  return status;
}

bool Hotkeys::is_registered(const KeyCombination& combination) const {
  std::lock_guard lock(mutex_);
  return registered_.count(combination.id) > 0;
}

bool Hotkeys::is_held(uint32_t id) const {
  std::lock_guard lock(mutex_);
  return held_.count(id) > 0;
}

void Hotkeys::key_down(uint32_t id) {
  KeyCombination combination;
  HotkeyHandler handler;
  {
    std::lock_guard lock(mutex_);
    auto it = registered_.find(id);
    // A held key repeats as further presses: only the first one is a press.
    if (it == registered_.end() || !held_.insert(id).second) return;
    combination = it->second;
    handler = handler_;
  }
  if (handler) handler(shell(), combination, HotkeyState::Pressed);
}

void Hotkeys::key_up(uint32_t id) {
  KeyCombination combination;
  HotkeyHandler handler;
  {
    std::lock_guard lock(mutex_);
    auto it = registered_.find(id);
    // A release with no recorded press is dropped, and so is one for an id unregistered meanwhile,
    // though its held mark is still cleared.
    if (held_.erase(id) == 0 || it == registered_.end()) return;
    combination = it->second;
    handler = handler_;
  }
  if (handler) handler(shell(), combination, HotkeyState::Released);
}

}  // namespace workers::shell
