/*
 * Forwards the dark-mode choice to set_dark_impl on the main thread.
 */
#include "shell/appearance.h"

namespace workers::shell {

Status Appearance::set_dark(std::optional<bool> dark) {
  return on_main([this, dark] { return set_dark_impl(dark); });
}

}  // namespace workers::shell
