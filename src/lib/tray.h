// The tray icon, its menu, and the tray items the interface keeps up to date.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/result.h"
#include "shell/tray.h"

namespace workers::app {

inline constexpr const char* kTrayId = "workers-main";
inline constexpr const char* kWakePauseEvent = "workers://wake-pause";
inline constexpr const char* kKeepAwakeEvent = "workers://keep-awake";

// Managed state, registered once the icon exists. The item handles are the menu ids.
struct TrayState {
  std::string wake_hour = "wake-hour";
  std::string wake_toggle = "wake-toggle";
  std::string keep_awake = "keep-awake";
  std::mutex unread_mutex;
  std::optional<int64_t> unread;
  std::atomic<bool> wake_paused = false;
};

Status build_tray(shell::Shell& app);
void on_tray_menu_event(shell::Shell& app, const std::string& id);
void on_tray_icon_event(shell::Shell& app, const shell::TrayIconEvent& event);
void set_unread_count(shell::Shell& app, std::optional<int64_t> count);
void refresh_tray_tooltip(shell::Shell& app);
void toggle_wake_word(shell::Shell& app);
void apply_wake_word_state(shell::Shell& app, const std::string& state);
void apply_keep_awake_state(shell::Shell& app, std::optional<bool> held);
// The tooltip for a count and the paused flag.
std::string tray_tooltip(std::optional<int64_t> unread, bool wake_paused);

}  // namespace workers::app
