// The "updater" namespace the pages call: check, download (progress on a channel),
// install, and download_and_install. Every body runs on a worker: each waits on the
// network or the disk.
#pragma once

#include <memory>
#include <string_view>

#include "shell/shell.h"
#include "updater/updater.h"

namespace workers::updater {

// The compiled-in feed addresses and key, this program's version and platform. A build made
// with the tests takes a loopback feed from kTestUpdaterVariable instead (apply_test_feed).
Settings default_settings(const shell::Shell& shell);

// Builds with the tests only: the end-to-end tests serve a feed of their own, signed with a
// key of their own. The variable holds {"endpoints": [...], "pubkey": "...", "ca_file": "..."}.
inline constexpr const char* kTestUpdaterVariable = "WORKERS_TEST_UPDATER";

// Puts the test feed's endpoints, key and certificate authority in place of the build's.
// Refuses the whole text, changing nothing, unless every endpoint is https on loopback and
// a key is given: nothing but a loopback feed ever comes from outside the build.
Status apply_test_feed(Settings& settings, std::string_view text);

// Registers the namespace. The installation folder is the folder of the running program
// (the known folder of its resources), asked for at each install.
void add_updater_namespace(shell::Shell& shell, std::shared_ptr<Updater> updater);

}  // namespace workers::updater
