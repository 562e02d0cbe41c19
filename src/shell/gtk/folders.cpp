// Known folders: per-user data, the program's resources, downloads.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "shell/gtk/backend.h"

namespace workers::shell::gtk {

Result<std::filesystem::path> GtkShell::app_data_dir_impl() {
  // $XDG_DATA_HOME, or ~/.local/share when it is unset.
  return std::filesystem::path(g_get_user_data_dir()) / context().identifier;
}

Result<std::filesystem::path> GtkShell::resource_dir_impl() {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return fail(std::string("cannot find the program: ") + std::strerror(errno));
  exe[n] = '\0';
  return std::filesystem::path(exe).parent_path();
}

Result<std::filesystem::path> GtkShell::download_dir_impl() {
  if (const gchar* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD))
    return std::filesystem::path(downloads);
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

}  // namespace workers::shell::gtk
