/*
 * Gives the executor tests throwaway folders, loopback ports, deadline polling, file and stat
 * readers, and probes of a fake backend and of child processes. bound_socket binds to loopback and
 * writes the port it actually bound back into its argument, so a requested 0 comes back as the
 * kernel's choice for both the listener and free_port. ScopedEnv restores or removes its variable
 * when it is destroyed.
 */
#include "test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace workers::testing {

TempDir::TempDir() {
  // mkdtemp fills in the trailing XXXXXX in place, so the pattern is passed as writable data and
  // then kept as the path.
  std::string pattern = (std::filesystem::temp_directory_path() / "workers-executor-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

namespace {

int bound_socket(uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error("bind failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

TestListener::TestListener(uint16_t port) : port_(port) {
  fd_ = bound_socket(port_);
  ::listen(fd_, 16);
}

TestListener::~TestListener() { ::close(fd_); }

uint16_t free_port() {
  uint16_t port = 0;
  ::close(bound_socket(port));
  return port;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the deadline, so one that already holds returns true even with
  // a zero timeout; otherwise it is polled every 10 ms.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

mode_t file_mode(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

ino_t inode(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_ino;
}

std::vector<std::string> report_values(const std::string& report, const std::string& name) {
  std::vector<std::string> values;
  std::istringstream lines(report);
  std::string line;
  const std::string prefix = name + "=";
  while (std::getline(lines, line)) {
    // A starts-with test on the whole prefix: for name port, the line port=80 yields 80, while
    // ports=1 does not match.
    if (line.rfind(prefix, 0) == 0) values.push_back(line.substr(prefix.size()));
  }
  return values;
}

bool ask_to_exit(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool sent = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              ::send(fd, "exit\n", 5, MSG_NOSIGNAL) == 5;
  ::close(fd);
  return sent;
}

bool process_gone(pid_t pid) {
  // Signal 0 only checks that the pid exists; ESRCH means it is gone, and any other failure counts
  // as still present.
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The command name in /proc stat sits in parentheses and may itself hold spaces or ')', so the
  // last ')' is taken and the state letter is read two characters after it.
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
  // The getenv result is copied into old_ before setenv or unsetenv can change the string it
  // points at.
  if (const char* old = std::getenv(name_.c_str())) {
    had_ = true;
    old_ = old;
  }
  if (value) {
    ::setenv(name_.c_str(), value, 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (had_) {
    ::setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace workers::testing
