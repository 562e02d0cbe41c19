// What the end-to-end tests of the GTK shell run on: a temporary folder, a private X server,
// child processes with line-by-line JSON output, and a loopback HTTP server.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace gtk_test {

using Json = nlohmann::json;
using namespace std::chrono_literals;

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const std::string& text);

// A desktop session's environment inside `dir`: its own home, XDG folders (created, the
// runtime folder owner-only), the tests' desktop's system folders (tests/CMakeLists.txt), no
// session or accessibility bus; DISPLAY when one is given.
std::map<std::string, std::string> session_env(const TempDir& dir, const std::string& display = "");

// An X server of its own on a free display number (Xvfb picks it).
class Xvfb {
 public:
  Xvfb();
  ~Xvfb();
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// A child process in its own process group; its standard output is read as JSON lines.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // The first line (from the start) that matches, waiting up to `timeout`.
  std::optional<Json> wait_line(const std::function<bool(const Json&)>& match, std::chrono::milliseconds timeout = 30s);
  std::vector<Json> lines() const;
  // Sends a request on standard input and waits for its reply.
  std::optional<Json> request(Json request, std::chrono::milliseconds timeout = 30s);
  // The exit code, once the process has ended within `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = 30s);
  void kill_group();

 private:
  void read_loop();

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Json> lines_;
  std::optional<int> exit_code_;
  int next_request_ = 1;
};

// Answers GET requests on 127.0.0.1 from a table of paths; records every request target.
class HttpServer {
 public:
  HttpServer();
  ~HttpServer();
  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void add(const std::string& path, const std::string& body, const std::string& type = "text/html");
  // The first request target that starts with `prefix`.
  std::optional<std::string> wait_request(const std::string& prefix, std::chrono::milliseconds timeout = 30s);
  std::vector<std::string> requests() const;

 private:
  void serve();

  int listen_fd_ = -1;
  int port_ = 0;
  int stop_pipe_[2] = {-1, -1};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::pair<std::string, std::string>> routes_;
  std::vector<std::string> requests_;
};

// One HTTP/1.1 exchange with a loopback server: answers the status and the body.
std::pair<int, std::string> http_request(int port, const std::string& method, const std::string& target,
                                         const std::string& body = "");

int free_port();
// Runs a shell command line of the test's own and answers what it printed.
std::string run(const std::string& command);
// What a window manager sends when the user clicks a window's close button.
bool send_close_request(const std::string& display, uint64_t window);
std::filesystem::path harness_path();
std::string percent_decode(const std::string& text);

}  // namespace gtk_test
