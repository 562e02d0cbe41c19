// The commands whose bodies belong to the windows.
#pragma once

#include "commands/command.h"

namespace workers::windows {

commands::Table commands();

}  // namespace workers::windows
