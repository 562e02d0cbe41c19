// GDK's X11 part. Xlib defines `Status` as a macro, which would rewrite our own type.
#pragma once

#include <gdk/gdkx.h>

#ifdef Status
#undef Status
#endif

namespace workers::shell::gtk {

class GtkShell;
enum class FocusChangeMode { Normal, Grab, Ungrab };
// Whether a focus change comes from one of the program's own key grabs taking effect or
// ending (hotkeys.cpp).
bool own_grab_focus_change(GtkShell& shell, FocusChangeMode mode);

}  // namespace workers::shell::gtk
