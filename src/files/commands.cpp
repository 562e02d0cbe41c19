#include "files/commands.h"

namespace workers::files {

using commands::Args;
using commands::Runs;
using commands::not_built;

SaveDownload SaveDownload::read(const Args& a) { return {a.raw_body(), &a.headers()}; }

PathArgs PathArgs::read(const Args& a) { return {a.text("path")}; }

commands::Table commands() {
  return {
      not_built<SaveDownload>("save_download", Runs::Sync),
      not_built<PathArgs>("open_path", Runs::Sync),
      not_built<PathArgs>("reveal_path_in_finder", Runs::Sync),
  };
}

}  // namespace workers::files
