// Brings the dock into being at start-up: its two files loaded, its two windows made
// hidden with their event handlers, Ctrl+Alt+W when the settings ask for it, and the
// pointer watcher.
#pragma once

#include <string>

#include "runtime/result.h"
#include "shell/shell.h"

namespace workers::floating {

inline constexpr const char* kDockRoute = "index.html#/floating";
inline constexpr const char* kChatRoute = "index.html#/floating-chat";
inline constexpr const char* kDockTitle = "Floating workers";
inline constexpr const char* kChatTitle = "Worker conversation";
inline constexpr double kDockCreatedHeight = 320;

// The options both floating windows share, for window `label`.
shell::WindowOptions floating_window_options(const std::string& label, const std::string& route,
                                             const std::string& title, double width, double height);

Status setup_floating_windows(shell::Shell& app);

// The windows' event handlers: a refused close switches the dock off or closes the
// conversation; a move of the dock brings an open conversation along. Window work is
// deferred until after the event.
void on_floating_window_event(shell::Shell& app, const std::string& label, shell::WindowEvent& event);
void on_floating_chat_window_event(shell::Shell& app, const std::string& label, shell::WindowEvent& event);

// The dock's close: switched off on disk and in the store, both windows hidden, one
// broadcast. Main thread.
Status close_floating_dock(shell::Shell& app);

}  // namespace workers::floating
