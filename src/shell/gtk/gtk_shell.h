// The window shell on the Linux desktop: GTK3 windows hosting WebKitGTK web views, under X11.
#pragma once

#include <memory>

#include "shell/shell.h"

namespace workers::shell::gtk {

std::unique_ptr<Shell> make_gtk_shell();

}  // namespace workers::shell::gtk
