// The commands that save downloads and open or reveal local files, with their inputs.
#pragma once

#include <string>

#include "commands/command.h"

namespace workers::files {

// The call as it came: the file's raw bytes (null when the page sent named arguments,
// which the body refuses itself) and the headers naming the file. Both point into the
// call, which outlives the body.
struct SaveDownload {
  const shell::RawBody* bytes;
  const shell::Headers* headers;
  static constexpr bool kReadsHeaders = true;
  static SaveDownload read(const commands::Args& args);
};

struct PathArgs {
  std::string path;
  static PathArgs read(const commands::Args& args);
};

commands::Table commands();

}  // namespace workers::files
