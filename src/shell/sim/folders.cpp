/*
 * Answers the known-folder queries from directories a test has set. Each query is logged under its
 * own call name, and an injected failure wins over everything. An unset directory fails with "no
 * <what> directory"; a user folder missing from the map gives "no such directory".
 */
#include "shell/sim/folders.h"

namespace workers::shell::sim {

WORKERS_FACILITY("sim", Folders, SimFolders);

Result<std::filesystem::path> SimFolders::answer(const char* call, const std::optional<std::filesystem::path>& dir,
                                                 const char* what) {
  if (auto s = static_cast<SimShell&>(shell()).record(call); !s.ok()) return std::move(s).take_error();
  if (!dir) return fail(std::string("no ") + what + " directory");
  return *dir;
}

Result<std::filesystem::path> SimFolders::app_data_dir_impl() { return answer("app_data_dir", app_data_, "app data"); }
Result<std::filesystem::path> SimFolders::resource_dir_impl() { return answer("resource_dir", resources_, "resource"); }
Result<std::filesystem::path> SimFolders::download_dir_impl() { return answer("download_dir", downloads_, "download"); }
Result<std::filesystem::path> SimFolders::user_folder_impl(UserFolder which) {
  auto it = user_.find(which);
  return answer("user_folder", it == user_.end() ? std::nullopt : std::optional(it->second), "such");
}

}  // namespace workers::shell::sim
