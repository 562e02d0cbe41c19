// The pages' colour scheme, followed by what the desktop's toolkit draws for them.
#pragma once

#include "shell/shell.h"

namespace workers::app {

// Sent by the pages whenever their chosen scheme changes: "light", "dark" or "system".
inline constexpr const char* kColorSchemeEvent = "workers://color-scheme";

// From now on, the toolkit's dark or light look follows the scheme the pages report.
void follow_page_color_scheme(shell::Shell& app);

}  // namespace workers::app
