#include "link_preview/commands.h"

namespace workers::link_preview {

using commands::Args;
using commands::Runs;
using commands::not_built;

LinkPreviewArgs LinkPreviewArgs::read(const Args& a) { return {a.text("url")}; }

commands::Table commands() {
  return {
      not_built<LinkPreviewArgs>("link_preview", Runs::Async),
  };
}

}  // namespace workers::link_preview
