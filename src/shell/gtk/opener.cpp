// The system handler for a URL (browser, mail program).
#include "shell/gtk/platform.h"

namespace workers::shell::gtk {

Status GtkShell::open_url_impl(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    std::string text = "cannot open " + url + ": " + (error ? error->message : "unknown error");
    g_clear_error(&error);
    return fail(text);
  }
  return {};
}

}  // namespace workers::shell::gtk
