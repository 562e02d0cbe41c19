#include "os/lifecycle.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace workers::os {

namespace {
std::vector<std::string> g_arguments;
// The program's path as it was at start: an installed update swaps the installation folder,
// and /proc/self/exe then names the old program's moved-away (or deleted) file.
std::string g_program;

std::string self_program() {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  exe[n] = '\0';
  return exe;
}
}  // namespace

void exit_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

void remember_arguments(int argc, char** argv) {
  g_arguments.assign(argv, argv + argc);
  g_program = self_program();
}

const std::vector<std::string>& process_arguments() { return g_arguments; }

std::string program_path() { return g_program.empty() ? self_program() : g_program; }

Status start_new_instance() {
  // /proc/self/exe names this program even when argv[0] was relative to another directory.
  std::string program = program_path();
  if (program.empty()) return fail(std::string("cannot find the program: ") + std::strerror(errno));
  const char* exe = program.c_str();
  std::vector<char*> argv;
  argv.push_back(program.data());
  std::vector<std::string> rest(g_arguments.size() > 1 ? g_arguments.begin() + 1 : g_arguments.end(),
                                g_arguments.end());
  for (auto& a : rest) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A new session: the new instance must not die with this one's terminal or group.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid;
  int err = posix_spawn(&pid, exe, nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (err != 0) return fail(std::string("cannot start the program: ") + std::strerror(err));
  return {};
}

}  // namespace workers::os
