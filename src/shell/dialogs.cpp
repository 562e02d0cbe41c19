/*
 * Moves the options and callback into a main-thread job that starts the platform dialog.
 */
#include "shell/dialogs.h"

namespace workers::shell {

Status FileDialogs::show(FileDialogOptions options, DialogCallback done) {
  return on_main([this, options = std::move(options), done = std::move(done)]() mutable {
    return show_impl(std::move(options), std::move(done));
  });
}

}  // namespace workers::shell
