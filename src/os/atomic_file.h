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
  // Off: neither the data nor the new name is forced to disk before the call returns; the
  // rename still replaces the file whole for every reader. For a caller that may not wait
  // on the disk (the main thread): it syncs later with sync_file_and_folder, elsewhere.
  bool sync = true;
};

// Replaces the file at `path` (a symbolic link is followed and kept) with `data`.
// The error is the system's error text.
Status write_file_atomic(const std::filesystem::path& path, std::string_view data,
                         const AtomicWriteOptions& options = {});

// Forces the file at `path` and its folder's entry for it to disk.
Status sync_file_and_folder(const std::filesystem::path& path);

}  // namespace workers::os
