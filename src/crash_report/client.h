// A small client of the hosted crash-report service: global tags, one session per run,
// warning-level messages with a temporary scope, and crash reports. Sending happens on a
// background thread; crash reports are written to a spool folder first and removed once
// the service took them, so one that could not be sent goes out at the next start.
//
// Nothing is ever written to standard error by the client, and no error text it produces
// carries the project's key. It adds no personal data of its own (no IP address, user
// name or host name); a report carries a user id only when its scope sets one.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "crash_report/dsn.h"
#include "crash_report/envelope.h"
#include "crash_report/transport.h"
#include "runtime/result.h"

namespace workers::crash_report {

struct ClientOptions {
  std::string dsn;  // empty: a disabled client that sends nothing
  std::string release;
  std::string environment = "production";
  // Values of the global tags set by set_crash_report_tags.
  std::string app_version;
  std::string build_sha;
  std::string service;
  // Where crash reports wait until the service has them; empty: they are only sent.
  std::filesystem::path spool_dir;
  TransportTimeouts timeouts;
  // Report std::terminate and fatal signals (process-wide; for the program's own client).
  bool install_crash_handlers = false;
  std::size_t max_queued = 64;   // warnings beyond this are dropped while the service is slow
  std::size_t max_spooled = 20;  // older crash reports are deleted at start
};

class Client {
 public:
  // Fails with "invalid value for DSN: " and what is wrong with the address.
  static Result<std::shared_ptr<Client>> create(ClientOptions options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Whether the client sends anything at all.
  bool is_enabled() const { return dsn_.has_value(); }
  const ClientOptions& options() const { return options_; }

  // The process-wide tags, in the order they were first set.
  void set_tag(const std::string& key, const std::string& value);
  Tags tags() const;

  // Starts the run's one session and queues its first update. Once only.
  void start_session();

  // Queues a message with the global tags plus `scope`. Answers the event id, or an empty
  // text when the client is disabled or the queue is full.
  std::string capture_message(std::string_view message, Level level, const Scope& scope = {});

  // A crash report: the session is marked crashed, the report is spooled, then queued.
  // Only the first crash of a client (of the process, for the one with crash handlers)
  // is reported; later ones answer an empty text.
  std::string capture_fatal(std::string_view message);
  std::string capture_crash(const ExceptionInfo& exception);

  // Waits until everything queued so far was handed to the service (or given up on), at
  // most `timeout`; answers whether the queue drained.
  bool flush(std::chrono::milliseconds timeout);

  // Renders the prepared signal reports anew when libraries were loaded or unloaded since
  // they were made, so a crash report lists the modules mapped when it happens.
  void refresh_modules();

  // The latest delivery failure, for diagnostics; empty when the last delivery worked.
  std::string last_error() const;

 private:
  struct Pending {
    std::string body;
    std::filesystem::path spool_file;  // removed once the service has it
  };

  explicit Client(ClientOptions options);
  // Answers whether it was queued; a crash report (`must_keep`) always is.
  bool enqueue(Pending pending, bool must_keep);
  void load_spool();
  void sender_loop();
  void prepare_signal_reports();  // requires mutex_
  std::string redact(std::string text) const;
  Json session_json(SessionStatus status, bool init, std::optional<double> duration) const;  // requires mutex_

  ClientOptions options_;
  std::optional<Dsn> dsn_;
  Identity identity_;
  std::string client_name_;
  std::atomic<bool> crash_captured_{false};

  mutable std::mutex mutex_;  // guards what follows
  std::condition_variable wake_;
  std::condition_variable drained_;
  Tags tags_;
  std::optional<std::string> session_id_;
  std::string session_started_;
  std::chrono::steady_clock::time_point session_clock_;
  std::deque<Pending> queue_;
  bool in_flight_ = false;
  bool stopping_ = false;
  std::string last_error_;
  uint64_t modules_generation_ = 0;  // the loader's count of loads and unloads the reports saw
  std::thread sender_;
};

}  // namespace workers::crash_report
