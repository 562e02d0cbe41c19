// URL-scheme registration with the desktop.
#include <gio/gdesktopappinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os/lifecycle.h"
#include "shell/deep_link.h"
#include "shell/gtk/platform.h"
#include "shell/gtk/desktop_entry.h"

namespace workers::shell::gtk {

namespace {

Status from_gerror(const std::string& what, GError* error) {
  std::string text = what + ": " + (error ? error->message : "unknown error");
  g_clear_error(&error);
  return fail(text);
}

}  // namespace

class GtkDeepLinks final : public DeepLinks {
 public:
  explicit GtkDeepLinks(Shell& shell) : DeepLinks(shell) {}

 protected:
  std::vector<std::string> process_arguments() override { return os::process_arguments(); }
  Status register_scheme_impl(const std::string& scheme) override;
};

WORKERS_FACILITY("gtk", DeepLinks, GtkDeepLinks);

Status GtkDeepLinks::register_scheme_impl(const std::string& scheme) {
  const ShellContext& context = shell().context();
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return fail(std::string("cannot find the program: ") + std::strerror(errno));
  exe[n] = '\0';
  if (!g_utf8_validate(exe, n, nullptr)) return fail("the program's path is not valid UTF-8");
  // GIO refuses a desktop entry whose program path holds a "%" (even written "%%"): say so,
  // rather than leave an entry behind that the desktop ignores.
  if (std::strchr(exe, '%'))
    return fail(std::string("the desktop cannot start a program whose path holds a \"%\": ") + exe);

  std::filesystem::path dir = std::filesystem::path(g_get_user_data_dir()) / "applications";
  if (g_mkdir_with_parents(dir.c_str(), 0755) != 0)
    return fail("cannot create " + dir.string() + ": " + std::strerror(errno));
  std::filesystem::path file = dir / (context.identifier + "-" + scheme + ".desktop");
  std::string entry = url_handler_entry(context.product_name, exe, scheme);
  GError* error = nullptr;
  // Written to a temporary file and renamed over the old one: a reader never sees half a file.
  if (!g_file_set_contents(file.c_str(), entry.data(), static_cast<gssize>(entry.size()), &error))
    return from_gerror("cannot write " + file.string(), error);

  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
  if (!info) return fail("the desktop does not accept " + file.string());
  std::string type = "x-scheme-handler/" + scheme;
  gboolean set = g_app_info_set_as_default_for_type(G_APP_INFO(info), type.c_str(), &error);
  g_object_unref(info);
  if (!set) return from_gerror("cannot make the program the handler of " + scheme + " links", error);
  return {};
}

}  // namespace workers::shell::gtk
