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
  return {
      commands::command<SaveDownload>("save_download", Runs::Sync,
                                      [](Shell& app, SaveDownload a) { return save_download(app, a.bytes, *a.headers); }),
      commands::command<PathArgs>("open_path", Runs::Sync, [](Shell& app, PathArgs a) { return open_path(app, a.path); }),
      commands::command<PathArgs>("reveal_path_in_finder", Runs::Sync,
                                  [](Shell& app, PathArgs a) { return reveal_path_in_finder(app, a.path); }),
  };
}

}  // namespace workers::files
