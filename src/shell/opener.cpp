#include "shell/opener.h"

namespace workers::shell {

Status Opener::open(const std::filesystem::path& path) { return on_main([&] { return open_impl(path); }); }
Status Opener::reveal(const std::filesystem::path& path) { return on_main([&] { return reveal_impl(path); }); }
bool Opener::is_executable_type(const std::filesystem::path& path) {
  return on_main([&] { return is_executable_type_impl(path); });
}

}  // namespace workers::shell
