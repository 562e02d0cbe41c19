#include "files/commands.h"

#include "files/download.h"
#include "files/open.h"

namespace workers::files {

using commands::Args;
using commands::Runs;
using shell::Shell;

SaveDownload SaveDownload::read(const Args& a) { return {a.raw_body(), &a.headers()}; }

PathArgs PathArgs::read(const Args& a) { return {a.text("path")}; }

commands::Table commands() {
  // Both start on the main thread inside the request; a reveal answers when the file manager
  // has, which the loop hears of later.
  return {
      commands::command<SaveDownload>("save_download", Runs::Sync,
                                      [](Shell& app, SaveDownload a) { return save_download(app, a.bytes, *a.headers); }),
      commands::answered_later<PathArgs>(
          "open_path",
          [](Shell& app, PathArgs a, shell::Reply reply) {
            open_path(app, a.path, commands::answer_with(std::move(reply)));
          },
          Runs::Sync),
      commands::answered_later<PathArgs>(
          "reveal_path_in_finder",
          [](Shell& app, PathArgs a, shell::Reply reply) {
            reveal_path_in_finder(app, a.path, commands::answer_with(std::move(reply)));
          },
          Runs::Sync),
  };
}

}  // namespace workers::files
