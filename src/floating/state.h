// The dock's one state record, the managed state that holds it, and its broadcast.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "floating/records.h"
#include "windows/labels.h"

namespace workers::shell {
class Shell;
}

namespace workers::floating {

inline constexpr const char* kDockWindow = windows::kFloatingLabel;
inline constexpr const char* kChatWindow = windows::kFloatingChatLabel;
inline constexpr const char* kFloatingStateEvent = "workers://floating-state";

struct FloatingState {
  bool enabled = false;
  bool expanded = false;  // exactly when `panel` is present
  uint32_t rail_height = 320;
  bool ready = false;
  std::optional<FloatingPanel> panel;
  uint64_t revision = 0;  // +1 on every change of the switch or the panel
  FloatingSettings settings;
  bool revealed = true;
  // Held but never written out.
  bool active = false;
  bool needs_attention = false;
  bool main_focused = false;
};

// Managed state: one lock around the one record. Users copy what they need and
// release the lock before touching a window, a file or an event.
struct FloatingStore {
  std::mutex mutex;
  FloatingState state;
  // Called (outside the lock) after the switch or the settings change: the pointer watcher
  // sleeps until then while the dock needs no pointer, rather than looking on a period.
  std::function<void()> on_mode_change;
};

// Tells whoever set on_mode_change; the caller holds no lock of the store.
void notify_mode_change(FloatingStore& store);

// The eight written fields, compact, keys in declaration order.
std::string serialize_floating_state(const FloatingState& state);
// The same form as a JSON value, for a command's answer or an event's payload.
Json floating_state_json(const FloatingState& state);

// A copy taken under the lock; shares nothing with the store.
FloatingState floating_state(FloatingStore& store);
FloatingState floating_state_snapshot(shell::Shell& app);

// Sends the whole state to every window as "workers://floating-state". The snapshot is
// taken on the main thread right before the emit, so broadcasts leave in the order of
// the states they carry even when several threads ask at once. Emit errors are dropped;
// a call off the main thread returns once the broadcast is out.
void emit_floating_state(shell::Shell& app);

}  // namespace workers::floating
