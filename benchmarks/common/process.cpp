#include "process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace bench {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::vector<std::string> stat_fields(const fs::path& stat) {
  const std::string text = read_file(stat);
  // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
  const auto close_paren = text.rfind(')');
  std::vector<std::string> fields;
  if (close_paren == std::string::npos) return fields;
  std::istringstream rest(text.substr(close_paren + 2));
  for (std::string f; rest >> f;) fields.push_back(f);
  return fields;
}

std::vector<pid_t> tree(pid_t root) {
  std::map<pid_t, pid_t> parent_of;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto fields = stat_fields(entry.path() / "stat");
    if (fields.size() > 1) parent_of[std::stoi(name)] = std::stoi(fields[1]);
  }
  std::vector<pid_t> out = {root};
  for (std::size_t i = 0; i < out.size(); ++i)
    for (const auto& [pid, ppid] : parent_of)
      if (ppid == out[i]) out.push_back(pid);
  return out;
}

double private_dirty_kib(pid_t pid) {
  std::istringstream rollup(read_file("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  std::string line;
  while (std::getline(rollup, line))
    if (line.rfind("Private_Dirty:", 0) == 0) return std::stod(line.substr(14));
  return 0;
}

std::string load_average() {
  std::istringstream in(read_file("/proc/loadavg"));
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

std::map<std::string, std::string> private_session(const fs::path& dir, const std::string& display) {
  for (const char* sub : {"run", "data", "config", "cache", "home"}) fs::create_directories(dir / sub);
  fs::permissions(dir / "run", fs::perms::owner_all);
  std::map<std::string, std::string> env = {
      {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
      {"DISPLAY", display},
      {"HOME", (dir / "home").string()},
      {"XDG_RUNTIME_DIR", (dir / "run").string()},
      {"XDG_DATA_HOME", (dir / "data").string()},
      {"XDG_CONFIG_HOME", (dir / "config").string()},
      {"XDG_CACHE_HOME", (dir / "cache").string()},
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string()},
      {"NO_AT_BRIDGE", "1"}};
  // xvfb-run's display takes a cookie.
  if (const char* cookie = std::getenv("XAUTHORITY")) env["XAUTHORITY"] = cookie;
  // The system folders it was given: the tests' desktop's when it runs as a test, so that none
  // of the machine's programs or settings take part; the machine's when run by hand.
  for (const char* name : {"XDG_DATA_DIRS", "XDG_CONFIG_DIRS"})
    if (const char* value = std::getenv(name)) env[name] = value;
  return env;
}

std::vector<std::string> environment_text(const std::map<std::string, std::string>& env) {
  std::vector<std::string> text;
  for (const auto& [k, v] : env) text.push_back(k + "=" + v);
  return text;
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const char* verbose_variable,
            int fd3) {
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  args.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    if (fd3 >= 0) dup2(fd3, 3);  // dup2 clears close-on-exec on the copy
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    if (!std::getenv(verbose_variable)) dup2(null, 2);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  return child;
}

}  // namespace bench
