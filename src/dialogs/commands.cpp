#include "dialogs/commands.h"

namespace workers::dialogs {

using commands::Args;
using commands::Runs;
using commands::not_built;

PickFiles PickFiles::read(const Args& a) { return {a.window_label(), a.optional_texts("extensions")}; }

PickFolder PickFolder::read(const Args& a) { return {a.window_label()}; }

commands::Table commands() {
  return {
      not_built<PickFiles>("pick_files", Runs::Async),
      not_built<PickFolder>("pick_folder", Runs::Async),
  };
}

}  // namespace workers::dialogs
