// A tiny loopback HTTP server that records every request and answers a chosen status:
// a stand-in for the crash-report service's ingest endpoint.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace workers::crash_report::testing {

// A fixed key so tests can look for it in texts that must not carry it.
inline constexpr const char* kTestKey = "0123456789abcdef0123456789abcdef";

struct SinkRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class Sink {
 public:
  Sink();
  ~Sink();
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  uint16_t port() const { return port_; }
  std::string dsn(const std::string& project = "42") const;
  void set_status(int status) { status_ = status; }
  std::vector<SinkRequest> requests() const;
  // Waits until at least `count` requests arrived.
  bool wait_for(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  void serve();
  void handle(int fd);

  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<int> status_{200};
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<SinkRequest> requests_;
  std::thread thread_;
};

// One envelope item as the service would read it.
struct Item {
  std::string type;
  nlohmann::json header;
  nlohmann::json payload;
};
struct Envelope {
  nlohmann::json header;
  std::vector<Item> items;
};
// Reads the newline-delimited format strictly: a declared length must match the payload.
Envelope parse_envelope(const std::string& body);

// Every item of type `type` across the requests, in arrival order.
std::vector<Item> items_of(const std::vector<SinkRequest>& requests, const std::string& type);

}  // namespace workers::crash_report::testing
