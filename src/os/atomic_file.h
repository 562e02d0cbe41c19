// Whole-file replacement that a crash can never leave half written: the data goes to
// an unnamed temporary file in the same folder, is synced, is given a temporary name
// and is renamed over the target. A writer killed part way leaves no copy behind.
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
  // Runs once the temporary file is complete and synced, just before it is named and
  // renamed over the target.
  std::function<void()> before_rename;
  // Off: a named temporary file from the start, as on file systems without unnamed
  // files (tests use it to reach that path).
  bool unnamed_temp = true;
};

// Replaces the file at `path` (a symbolic link is followed and kept) with `data`.
// The error is the system's error text.
Status write_file_atomic(const std::filesystem::path& path, std::string_view data,
                         const AtomicWriteOptions& options = {});

}  // namespace workers::os
