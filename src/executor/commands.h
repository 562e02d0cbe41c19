// The commands of the local backend: start, stop, status and its access token.
#pragma once

#include "commands/command.h"

namespace workers::executor {

commands::Table commands();

}  // namespace workers::executor
