// GTK's dark variant of its theme is one setting for the whole process. The web engine draws a
// page's drop-down list with GTK, and tells its pages that the desktop prefers dark when the
// setting says so: a page that follows the desktop must find the desktop's own value again.
#include "shell/appearance.h"
#include "shell/gtk/platform.h"

namespace workers::shell::gtk {

namespace {

constexpr const char* kPreferDark = "gtk-application-prefer-dark-theme";

class GtkAppearance final : public Appearance {
 public:
  explicit GtkAppearance(Shell& shell) : Appearance(shell) {}

 protected:
  Status set_dark_impl(std::optional<bool> dark) override {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return fail("no display to set the look of");
    if (!desktop_) {
      gboolean desktop = FALSE;
      g_object_get(settings, kPreferDark, &desktop, nullptr);
      desktop_ = desktop != FALSE;
    }
    const gboolean wanted = dark.value_or(*desktop_) ? TRUE : FALSE;
    gboolean now = FALSE;
    g_object_get(settings, kPreferDark, &now, nullptr);
    // Every change restyles every window: none when nothing changes.
    if (now != wanted) g_object_set(settings, kPreferDark, wanted, nullptr);
    return {};
  }

 private:
  std::optional<bool> desktop_;  // the setting as the program found it
};

}  // namespace

WORKERS_FACILITY("gtk", Appearance, GtkAppearance);

}  // namespace workers::shell::gtk
