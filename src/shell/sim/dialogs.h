// Simulated file dialogs: scripted answers, and the dialogs shown.
#pragma once

#include <deque>

#include "shell/dialogs.h"
#include "shell/sim/sim_shell.h"

namespace workers::shell::sim {

class SimFileDialogs final : public FileDialogs {
 public:
  explicit SimFileDialogs(Shell& shell) : FileDialogs(shell) {}

  // The next dialog is answered with these paths, or cancelled with nullopt.
  void answer_next(std::optional<std::vector<std::string>> answer) { answers_.push_back(std::move(answer)); }
  std::vector<FileDialogOptions> shown() const { return shown_; }
  // The next dialog throws as it starts: a std::runtime_error with `what`, or with nullopt
  // something that is no exception class at all.
  void throw_next(std::optional<std::string> what) { throw_next_ = std::move(what); throw_pending_ = true; }

 protected:
  Status show_impl(FileDialogOptions options, DialogCallback done) override;

 private:
  std::deque<std::optional<std::vector<std::string>>> answers_;
  std::vector<FileDialogOptions> shown_;
  std::optional<std::string> throw_next_;
  bool throw_pending_ = false;
};

inline SimFileDialogs& file_dialogs(SimShell& sim) {
  return static_cast<SimFileDialogs&>(shell::file_dialogs(sim));
}

}  // namespace workers::shell::sim
