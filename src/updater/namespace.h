// The "updater" namespace the pages call: check, download (progress on a channel),
// install, and download_and_install. Every body runs on a worker: each waits on the
// network or the disk.
#pragma once

#include <memory>

#include "shell/shell.h"
#include "updater/updater.h"

namespace workers::updater {

// The compiled-in feed addresses and key, this program's version and platform.
Settings default_settings(const shell::Shell& shell);

// Registers the namespace. The installation folder is the folder of the running program
// (the known folder of its resources), asked for at each install.
void add_updater_namespace(shell::Shell& shell, std::shared_ptr<Updater> updater);

}  // namespace workers::updater
