// File dialogs: pick files or a folder.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runtime/unique_function.h"
#include "shell/facility.h"

namespace workers::shell {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct FileDialogOptions {
  std::string parent_label;  // the dialog is transient for this window
  std::vector<FileFilter> filters;
  bool folder = false;   // pick a folder instead of files
  bool multiple = true;  // several files
};
// Completes on the main thread with the chosen paths, or nothing when cancelled.
using DialogCallback = UniqueFunction<void(std::optional<std::vector<std::string>>)>;

class FileDialogs : public Facility {
 public:
  // Starts the dialog on the main thread and returns at once.
  Status show(FileDialogOptions options, DialogCallback done);

 protected:
  using Facility::Facility;
  virtual Status show_impl(FileDialogOptions options, DialogCallback done) = 0;
};

inline FileDialogs& file_dialogs(Shell& shell) { return shell.facility<FileDialogs>(); }

}  // namespace workers::shell
