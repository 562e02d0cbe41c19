// GDK's X11 part. Xlib defines `Status` as a macro, which would rewrite our own type.
#pragma once

#include <gdk/gdkx.h>

#ifdef Status
#undef Status
#endif

namespace workers::shell::gtk {

class GtkShell;
// Whether a focus change to a keyboard grab comes from one of the program's own key grabs
// taking effect (hotkeys.cpp).
bool own_grab_taking_effect(GtkShell& shell);

}  // namespace workers::shell::gtk
