// Folders, ports and waiting for the executor tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace workers::testing {

// A fresh folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A loopback TCP listener on a port the system chose; it accepts nothing by itself.
class TestListener {
 public:
  // 0: a port the system chooses.
  explicit TestListener(uint16_t port = 0);
  ~TestListener();
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A port nothing listens on right now.
uint16_t free_port();

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text);
mode_t file_mode(const std::filesystem::path& path);
ino_t inode(const std::filesystem::path& path);

// Values of "name=" lines of a fake backend report, in order.
std::vector<std::string> report_values(const std::string& report, const std::string& name);

// Sends "exit\n" to the fake backend on `port`.
bool ask_to_exit(uint16_t port);

// Whether the process has ended (a zombie counts as ended).
bool process_gone(pid_t pid);

// Sets or clears an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value);
  ~ScopedEnv();

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

}  // namespace workers::testing
