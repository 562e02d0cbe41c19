// The conversation beside the dock: opening, switching, toggling and closing it by
// revision, showing its window once its surface is ready, and native drags of the two
// floating windows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "floating/records.h"
#include "runtime/result.h"

namespace workers::shell {
class Shell;
}

namespace workers::floating {

inline constexpr const char* kOnlyChatReports = "Only the conversation surface can report readiness";
inline constexpr const char* kOnlyFloatingDrags = "Only floating surfaces can start a floating drag";

// A request whose expected revision is not the current one changes nothing. Otherwise
// the panel becomes the requested one (none while the dock is off, none when toggling
// the open one), `revision` grows by 1, a closed panel hides its window, and the state
// is broadcast. Main thread.
Status apply_floating_panel(shell::Shell& app, std::optional<FloatingPanel> panel, bool toggle,
                            std::optional<uint64_t> expected_revision);

// Hides window `floating-chat`; a missing window is fine. Main thread.
Status hide_floating_chat(shell::Shell& app);

// The commands' bodies, called off the main thread.
Status set_floating_panel(shell::Shell& app, std::optional<FloatingPanel> panel, bool toggle,
                          std::optional<uint64_t> expected_revision);
// The surface in `window` shows the panel of `revision`: only then, and only while that
// is still the current revision, is the window placed beside the dock, shown and focused.
Status show_floating_panel(shell::Shell& app, const std::string& window, uint64_t revision);
Status start_floating_drag(shell::Shell& app, const std::string& window);

}  // namespace workers::floating
