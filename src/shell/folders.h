// Known folders: the per-user data folder, the program's resources, downloads, and the
// desktop's other per-user folders (which pages ask for through the path namespace).
#pragma once

#include <filesystem>

#include "shell/facility.h"

namespace workers::shell {

// The per-user folders of the desktop, by their role.
enum class UserFolder {
  Audio, Cache, Config, Data, LocalData, Document, Picture, Public, Video,
  Desktop, Executable, Font, Home, Runtime, Template, Temp,
};

class Folders : public Facility {
 public:
  Result<std::filesystem::path> app_data_dir();
  Result<std::filesystem::path> resource_dir();
  Result<std::filesystem::path> download_dir();
  // Fails when the desktop names no such folder (an unset XDG folder, no runtime folder).
  Result<std::filesystem::path> user_folder(UserFolder which);

 protected:
  using Facility::Facility;
  virtual Result<std::filesystem::path> app_data_dir_impl() = 0;
  virtual Result<std::filesystem::path> resource_dir_impl() = 0;
  virtual Result<std::filesystem::path> download_dir_impl() = 0;
  virtual Result<std::filesystem::path> user_folder_impl(UserFolder which) = 0;
};

inline Folders& folders(Shell& shell) { return shell.facility<Folders>(); }

}  // namespace workers::shell
