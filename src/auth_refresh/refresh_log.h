// The refresh log (the last refreshes: which window, where the presented token stood,
// what happened) and the report of a refresh the token service rejected. Neither ever
// holds a token. Both are used only with the lock of RefreshState held.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "auth_refresh/refresh_state.h"
#include "crash_report/envelope.h"

namespace workers::auth_refresh {

void refresh_log_push(RefreshLog& log, const std::string& window, std::string presented, std::string outcome,
                      std::chrono::steady_clock::time_point now);

// {"outcome","presented","seconds_ago","window"}: members in name order.
nlohmann::json refresh_log_entry_json(const RefreshLogEntry& entry, std::chrono::steady_clock::time_point now);

// The crash-report client as the report sees it; tests record instead.
struct CrashReporter {
  std::function<bool()> active;
  std::function<void(const std::string& message, crash_report::Level level, const crash_report::Scope& scope)> capture;
  // The program's process-wide client.
  static CrashReporter process_client();
};

// Why the service refused: its "error_code", else its "error" (strings only), else the status.
std::string refresh_rejection_reason(uint16_t status, const std::string& body);

// The scope of a full report: tags, fingerprint, user id, and the log as extra data.
crash_report::Scope refresh_rejected_scope(const RefreshLog& log, const std::string& window,
                                           const std::optional<std::string>& user_id, uint16_t status,
                                           const std::string& reason, std::chrono::steady_clock::time_point now);

void send_refresh_rejected_event(const CrashReporter& reporter, const std::string& reason,
                                 const crash_report::Scope& scope);
// The full report when the client is active, else the bare message.
void dispatch_refresh_rejected(const CrashReporter& reporter, const RefreshLog& log, const std::string& window,
                               const std::optional<std::string>& user_id, uint16_t status, const std::string& reason,
                               std::chrono::steady_clock::time_point now);

void report_refresh_rejected(const CrashReporter& reporter, const RefreshLog& log, const std::string& window,
                             const std::optional<std::string>& user_id, uint16_t status, const std::string& body,
                             std::chrono::steady_clock::time_point now);

}  // namespace workers::auth_refresh
