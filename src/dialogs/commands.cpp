/*
 * Registers pick_files and pick_folder. Each reads its arguments into PickFiles or PickFolder and
 * runs asynchronously, so its task blocks on pick while the dialog stays open.
 */
#include "dialogs/commands.h"

#include "dialogs/pick.h"

namespace workers::dialogs {

using commands::Args;
using commands::Runs;
using shell::Json;
using shell::Shell;

PickFiles PickFiles::read(const Args& a) { return {a.window_label(), a.optional_texts("extensions")}; }

PickFolder PickFolder::read(const Args& a) { return {a.window_label()}; }

commands::Table commands() {
  return {
      commands::command<PickFiles>("pick_files", Runs::Async,
                                   [](Shell& app, PickFiles a) -> Result<Json> {
                                     auto chosen = pick(app, files_dialog(a.window, a.extensions));
                                     if (!chosen.ok()) return std::move(chosen).take_error();
                                     // A cancelled picker answers JSON null; otherwise the answer
                                     // is the list of chosen paths.
                                     return *chosen ? Json(**chosen) : Json(nullptr);
                                   }),
      commands::command<PickFolder>("pick_folder", Runs::Async,
                                    [](Shell& app, PickFolder a) -> Result<Json> {
                                      auto chosen = pick(app, folder_dialog(a.window));
                                      if (!chosen.ok()) return std::move(chosen).take_error();
                                      // Answers null both for a cancel and for an empty selection;
                                      // otherwise only the first path is returned.
                                      if (!*chosen || (*chosen)->empty()) return Json(nullptr);
                                      return Json((*chosen)->front());
                                    }),
  };
}

}  // namespace workers::dialogs
