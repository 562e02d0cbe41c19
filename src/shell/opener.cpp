#include "shell/opener.h"

namespace workers::shell {

Status Opener::open(const std::filesystem::path& path) { return on_main([&] { return open_impl(path); }); }
void Opener::reveal(const std::filesystem::path& path, RevealDone done) {
  auto started = on_main([&]() -> Status {
    reveal_impl(path, std::move(done));
    return {};
  });
  // The loop is gone: the reveal never started, and `done`, unless the reveal took it before
  // failing, is still ours to answer.
  if (!started.ok() && done) done(std::move(started));
}
bool Opener::is_executable_type(const std::filesystem::path& path) {
  return on_main([&] { return is_executable_type_impl(path); });
}

}  // namespace workers::shell
