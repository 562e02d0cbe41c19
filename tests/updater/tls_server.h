// A small HTTPS server on loopback for the updater's tests: a certificate made for the
// test (trusted by nothing else), and a table of scripted answers by path. Each connection
// is served on a thread of its own, so a held answer holds up no other request.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace workers::testing {

struct TlsAnswer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Claims this many more body bytes than it sends, then closes.
  std::size_t short_by = 0;
  // Sends this many body bytes (when fewer than the body), then waits for release().
  std::size_t hold_at = 0;
};

class TlsServer {
 public:
  // Makes a key and certificate for 127.0.0.1 under `dir` (openssl) and starts listening.
  explicit TlsServer(const std::filesystem::path& dir);
  ~TlsServer();
  bool ok() const { return listen_fd_ >= 0; }
  const std::filesystem::path& ca_file() const { return cert_; }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  void answer(const std::string& path, TlsAnswer answer);
  std::vector<std::string> requests() const;
  // Lets every held answer, now and later, send the rest of its body.
  void release();

 private:
  void serve();
  void handle(int fd);

  std::filesystem::path cert_, key_;
  void* ctx_ = nullptr;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::vector<std::thread> connections_;
  mutable std::mutex mutex_;
  std::condition_variable released_changed_;
  bool released_ = false;
  std::map<std::string, TlsAnswer> answers_;
  std::vector<std::string> requests_;
};

}  // namespace workers::testing
