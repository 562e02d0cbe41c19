// Known folders: the per-user data folder, the program's resources, downloads.
#pragma once

#include <filesystem>

#include "shell/facility.h"

namespace workers::shell {

class Folders : public Facility {
 public:
  Result<std::filesystem::path> app_data_dir();
  Result<std::filesystem::path> resource_dir();
  Result<std::filesystem::path> download_dir();

 protected:
  using Facility::Facility;
  virtual Result<std::filesystem::path> app_data_dir_impl() = 0;
  virtual Result<std::filesystem::path> resource_dir_impl() = 0;
  virtual Result<std::filesystem::path> download_dir_impl() = 0;
};

inline Folders& folders(Shell& shell) { return shell.facility<Folders>(); }

}  // namespace workers::shell
