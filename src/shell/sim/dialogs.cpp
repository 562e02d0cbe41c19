/*
 * Logs each file dialog, keeps its options, and answers it later from the loop with the next
 * scripted answer, or with nullopt once the script runs out. An armed throw fires once, after the
 * options are kept, so a throwing dialog still counts as shown.
 */
#include "shell/sim/dialogs.h"

#include <stdexcept>
#include <utility>

namespace workers::shell::sim {

WORKERS_FACILITY("sim", FileDialogs, SimFileDialogs);

Status SimFileDialogs::show_impl(FileDialogOptions options, DialogCallback done) {
  auto& sim = static_cast<SimShell&>(shell());
  if (auto s = sim.record(options.folder ? "pick_folder_dialog" : "pick_files_dialog", options.parent_label); !s.ok())
    return s;
  shown_.push_back(options);
  if (std::exchange(throw_pending_, false)) {
    if (throw_next_) throw std::runtime_error(*throw_next_);
    throw 42;
  }
  std::optional<std::vector<std::string>> answer;
  if (!answers_.empty()) {
    answer = std::move(answers_.front());
    answers_.pop_front();
  }
  // The dialog answers later, from the loop, as a real one does.
  (void)sim.defer([done = std::move(done), answer = std::move(answer)]() mutable { done(std::move(answer)); });
  return {};
}

}  // namespace workers::shell::sim
