// Known folders: per-user data, the program's resources, downloads.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os/lifecycle.h"
#include "shell/folders.h"
#include "shell/gtk/platform.h"

namespace workers::shell::gtk {

class GtkFolders final : public Folders {
 public:
  explicit GtkFolders(Shell& shell) : Folders(shell) {}

 protected:
  Result<std::filesystem::path> app_data_dir_impl() override;
  Result<std::filesystem::path> resource_dir_impl() override;
  Result<std::filesystem::path> download_dir_impl() override;
};

WORKERS_FACILITY("gtk", Folders, GtkFolders);

Result<std::filesystem::path> GtkFolders::app_data_dir_impl() {
  // $XDG_DATA_HOME, or ~/.local/share when it is unset.
  return std::filesystem::path(g_get_user_data_dir()) / shell().context().identifier;
}

Result<std::filesystem::path> GtkFolders::resource_dir_impl() {
  // The folder the program was started from: after an installed update it holds the new
  // release, and the running program's own file is gone.
  std::string program = os::program_path();
  if (program.empty()) return fail(std::string("cannot find the program: ") + std::strerror(errno));
  return std::filesystem::path(program).parent_path();
}

Result<std::filesystem::path> GtkFolders::download_dir_impl() {
  if (const gchar* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD))
    return std::filesystem::path(downloads);
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

}  // namespace workers::shell::gtk
