/*
 * Each public lookup runs the platform's matching _impl override on the main thread through
 * on_main, waits for it, and returns its path or failure unchanged.
 */
#include "shell/folders.h"

namespace workers::shell {

Result<std::filesystem::path> Folders::app_data_dir() { return on_main([&] { return app_data_dir_impl(); }); }
Result<std::filesystem::path> Folders::resource_dir() { return on_main([&] { return resource_dir_impl(); }); }
Result<std::filesystem::path> Folders::download_dir() { return on_main([&] { return download_dir_impl(); }); }
Result<std::filesystem::path> Folders::user_folder(UserFolder which) {
  return on_main([&] { return user_folder_impl(which); });
}

}  // namespace workers::shell
