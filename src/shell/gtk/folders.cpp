// Known folders: per-user data, the program's resources, downloads.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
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
  Result<std::filesystem::path> user_folder_impl(UserFolder which) override;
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

namespace {

Result<std::filesystem::path> special(GUserDirectory which, const char* what) {
  // Unset in the user's XDG folder list: the desktop has none, and a guess would be wrong.
  const gchar* dir = g_get_user_special_dir(which);
  if (!dir) return fail(std::string("the desktop names no ") + what + " folder");
  return std::filesystem::path(dir);
}

// An XDG variable holds an absolute path or counts as unset.
std::optional<std::filesystem::path> xdg_variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

Result<std::filesystem::path> GtkFolders::user_folder_impl(UserFolder which) {
  switch (which) {
    case UserFolder::Audio: return special(G_USER_DIRECTORY_MUSIC, "music");
    case UserFolder::Cache: return std::filesystem::path(g_get_user_cache_dir());
    case UserFolder::Config: return std::filesystem::path(g_get_user_config_dir());
    // Linux keeps no separate roaming and local data.
    case UserFolder::Data:
    case UserFolder::LocalData: return std::filesystem::path(g_get_user_data_dir());
    case UserFolder::Document: return special(G_USER_DIRECTORY_DOCUMENTS, "documents");
    case UserFolder::Picture: return special(G_USER_DIRECTORY_PICTURES, "pictures");
    case UserFolder::Public: return special(G_USER_DIRECTORY_PUBLIC_SHARE, "public");
    case UserFolder::Video: return special(G_USER_DIRECTORY_VIDEOS, "videos");
    case UserFolder::Desktop: return special(G_USER_DIRECTORY_DESKTOP, "desktop");
    case UserFolder::Template: return special(G_USER_DIRECTORY_TEMPLATES, "templates");
    case UserFolder::Executable:
      return xdg_variable("XDG_BIN_HOME").value_or(std::filesystem::path(g_get_home_dir()) / ".local" / "bin");
    case UserFolder::Font: return std::filesystem::path(g_get_user_data_dir()) / "fonts";
    case UserFolder::Home: return std::filesystem::path(g_get_home_dir());
    // GLib would answer the cache folder in its place, which has none of its guarantees.
    case UserFolder::Runtime: {
      auto dir = xdg_variable("XDG_RUNTIME_DIR");
      if (!dir) return fail("the desktop names no runtime folder");
      return *dir;
    }
    case UserFolder::Temp: return std::filesystem::path(g_get_tmp_dir());
  }
  return fail("unknown folder");
}

}  // namespace workers::shell::gtk
