// The main and palette windows, and the deferral that keeps window work out of
// window-event callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "shell/shell.h"
#include "windows/labels.h"

namespace workers::windows {

inline constexpr const char* kPaletteShownEvent = "workers://palette-shown";
inline constexpr double kPaletteWidth = 780;
inline constexpr double kPaletteHeight = 600;

void open_main_window(shell::Shell& app);
Status create_palette_window(shell::Shell& app);
void show_palette(shell::Shell& app);
void toggle_palette(shell::Shell& app);
void hide_palette(shell::Shell& app);

inline constexpr const char* kWebNavigationEvent = "workers://web-navigation";

// Whether a URL belongs to the origin the interface is served from (scheme, host and port).
bool is_app_url(const shell::Shell& app, const std::string& url);
// The main window's navigation callback: true lets the navigation happen.
bool guard_main_navigation(shell::Shell& app, const std::string& url);

// Where the palette goes on a monitor's work area at scale factor `scale`.
shell::PhysicalPosition palette_position(const shell::PhysicalRect& work_area, double scale);
// Rounds half away from zero and saturates to the signed 32-bit range (not-a-number gives 0).
int32_t round_saturating_i32(double value);

// Runs `job` on the main thread after the current window event has been handled, never
// inside the platform's callback; deferred jobs run in the order of their events.
void defer_to_main_thread(shell::Shell& app, UniqueFunction<void(shell::Shell&)> job);

// Who follows the main window's focus, told on the main thread after each focus event,
// in the order they registered. Modules above this one add themselves at their set-up
// (the dock does, for its hide-with-main setting), so this module names none of them.
using MainFocusHook = std::function<void(shell::Shell&, bool focused)>;
void add_main_focus_hook(shell::Shell& app, MainFocusHook hook);

void on_main_window_close_requested(shell::Shell& app, const std::string& label, shell::WindowEvent& event);
void on_main_window_focused(shell::Shell& app, const std::string& label, shell::WindowEvent& event);
void on_palette_window_event(shell::Shell& app, const std::string& label, shell::WindowEvent& event);

}  // namespace workers::windows
