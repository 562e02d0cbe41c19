// Simulated known folders: none until a test sets them.
#pragma once

#include <map>
#include <optional>

#include "shell/folders.h"
#include "shell/sim/sim_shell.h"

namespace workers::shell::sim {

// Every folder starts unset, so every query fails until the matching setter runs; calling a setter
// again replaces the directory.
class SimFolders final : public Folders {
 public:
  explicit SimFolders(Shell& shell) : Folders(shell) {}
  void set_app_data_dir(std::filesystem::path dir) { app_data_ = std::move(dir); }
  void set_resource_dir(std::filesystem::path dir) { resources_ = std::move(dir); }
  void set_download_dir(std::filesystem::path dir) { downloads_ = std::move(dir); }
  // One entry per UserFolder value; setting an existing one overwrites it.
  void set_user_folder(UserFolder which, std::filesystem::path dir) { user_[which] = std::move(dir); }

 protected:
  Result<std::filesystem::path> app_data_dir_impl() override;
  Result<std::filesystem::path> resource_dir_impl() override;
  Result<std::filesystem::path> download_dir_impl() override;
  Result<std::filesystem::path> user_folder_impl(UserFolder which) override;

 private:
  // Shared by all four queries: logs `call`, returns an injected failure, otherwise the directory
  // or an error naming `what`.
  Result<std::filesystem::path> answer(const char* call, const std::optional<std::filesystem::path>& dir,
                                       const char* what);
  // nullopt means unset, which answer turns into an error rather than an empty path.
  std::optional<std::filesystem::path> app_data_, resources_, downloads_;
  std::map<UserFolder, std::filesystem::path> user_;
};

inline SimFolders& folders(SimShell& sim) { return static_cast<SimFolders&>(shell::folders(sim)); }

}  // namespace workers::shell::sim
