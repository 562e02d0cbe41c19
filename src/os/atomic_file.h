// Whole-file replacement that a crash can never leave half written: the data goes to
// a temporary file in the same folder, is synced, and is renamed over the target.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string_view>

#include "runtime/result.h"

namespace workers::os {

struct AtomicWriteOptions {
  // Mode of a file that does not exist yet; an existing file keeps its own mode.
  mode_t new_file_mode = 0600;
  // Runs once the temporary file is complete and synced, just before the rename.
  std::function<void()> before_rename;
};

// Replaces the file at `path` (a symbolic link is followed and kept) with `data`.
// The error is the system's error text.
Status write_file_atomic(const std::filesystem::path& path, std::string_view data,
                         const AtomicWriteOptions& options = {});

}  // namespace workers::os
