// The desktop's file opener: hands a local file or folder to the program the desktop
// associates with it, or shows it selected in the file manager. Paths travel as file://
// URIs, so no path ever reaches a program as one of its options, and no shell is involved.
#pragma once

#include <filesystem>

#include "runtime/unique_function.h"
#include "shell/facility.h"

namespace workers::shell {

// The answer of a reveal, on the main thread, exactly once.
using RevealDone = UniqueFunction<void(Status)>;

class Opener : public Facility {
 public:
  // Opens `path` with the desktop's default handler for its type, without waiting for it.
  Status open(const std::filesystem::path& path);
  // Shows `path` selected in a file-manager window; where no file manager shows it, its
  // parent folder is opened instead. Returns once the work is started; `done` hears whether
  // the file manager took the item or the folder opened, or why neither did.
  void reveal(const std::filesystem::path& path, RevealDone done);
  // Whether the desktop counts the file's type (from its content, not only its name) as one
  // that runs code when opened: a program, a script, a launcher, a page or picture that runs
  // script in the browser, an installer package, or XML of any kind that would open in a
  // browser.
  bool is_executable_type(const std::filesystem::path& path);

 protected:
  using Facility::Facility;
  virtual Status open_impl(const std::filesystem::path& path) = 0;
  virtual void reveal_impl(const std::filesystem::path& path, RevealDone done) = 0;
  virtual bool is_executable_type_impl(const std::filesystem::path& path) = 0;
};

inline Opener& opener(Shell& shell) { return shell.facility<Opener>(); }

}  // namespace workers::shell
