// GDK's X11 part. Xlib defines `Status` as a macro, which would rewrite our own type.
#pragma once

#include <gdk/gdkx.h>

#ifdef Status
#undef Status
#endif
