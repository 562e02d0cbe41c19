// The command that previews a public web page.
#pragma once

#include <string>

#include "commands/command.h"

namespace workers::link_preview {

struct LinkPreviewArgs {
  std::string url;
  static LinkPreviewArgs read(const commands::Args& args);
};

commands::Table commands();

}  // namespace workers::link_preview
