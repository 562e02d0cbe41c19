// The benchmarks' view of the processes they start: the /proc readers and the start of a
// subject in a process group and session of its own.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace bench {

// The whole file; empty when it cannot be read (a process may end between two reads).
std::string read_file(const std::filesystem::path& path);

// The fields of /proc/<pid>/stat after "(comm)": [0] is the state, [1] the parent's pid.
std::vector<std::string> stat_fields(const std::filesystem::path& stat);

// `root` and every process below it, parents before their children.
std::vector<pid_t> tree(pid_t root);

// Private_Dirty of the process, in KiB (0 when it is gone).
double private_dirty_kib(pid_t pid);

// The one, five and fifteen minute load averages, as /proc/loadavg shows them.
std::string load_average();

// The environment of a private session under `dir` on X display `display`: data folders of
// its own, the system's data and configuration folders it was given, no session bus, no
// accessibility bus. Creates the folders.
std::map<std::string, std::string> private_session(const std::filesystem::path& dir, const std::string& display);

// "NAME=value" lines, as exec takes them.
std::vector<std::string> environment_text(const std::map<std::string, std::string>& env);

// Starts `argv` in a process group of its own, with `env` as its whole environment and its
// standard output thrown away; its error output too unless `verbose_variable` is set here.
// `fd3`, when given, becomes the child's descriptor 3.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const char* verbose_variable,
            int fd3 = -1);

}  // namespace bench
