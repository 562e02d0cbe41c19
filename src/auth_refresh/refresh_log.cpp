/*
 * Keeps a bounded log of recent refreshes and turns a rejected refresh into a crash-report event.
 * report_refresh_rejected takes a reason from the service's answer. dispatch_refresh_rejected
 * builds a full scope (tags, fingerprint, user id and the log as JSON) only when the reporter says
 * it is active. send_refresh_rejected_event hands the message to the reporter's capture function.
 */
#include "auth_refresh/refresh_log.h"

#include "crash_report/crash_report.h"
#include "shell/json_text.h"

namespace workers::auth_refresh {

void refresh_log_push(RefreshLog& log, const std::string& window, std::string presented, std::string outcome,
                      std::chrono::steady_clock::time_point now) {
  while (log.size() >= REFRESH_LOG_CAPACITY) log.pop_front();
  log.push_back({window, std::move(presented), std::move(outcome), now});
}

nlohmann::json refresh_log_entry_json(const RefreshLogEntry& entry, std::chrono::steady_clock::time_point now) {
  // Whole seconds, truncated: an entry 59.9 s old shows 59, and a recorded_at later than now shows
  // 0 rather than a negative count.
  auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - entry.recorded_at).count();
  nlohmann::json json = nlohmann::json::object();
  json["outcome"] = entry.outcome;
  json["presented"] = entry.presented;
  json["seconds_ago"] = static_cast<uint64_t>(elapsed < 0 ? 0 : elapsed);
  json["window"] = entry.window;
  return json;
}

CrashReporter CrashReporter::process_client() {
  // Both functions forward to the process-wide crash_report client: one to its active state, the
  // other to its capture call.
  return {[] { return crash_report::is_active(); },
          [](const std::string& message, crash_report::Level level, const crash_report::Scope& scope) {
            crash_report::capture_message(message, level, scope);
          }};
}

std::string refresh_rejection_reason(uint16_t status, const std::string& body) {
  // Tries "error_code" before "error", so {"error_code":"x","error":"y"} gives "x"; an unreadable
  // or non-object body gives the status instead, e.g. "400".
  auto read = shell::read_json_text(body, shell::JsonTextRules::Peer);
  if (const auto* parsed = std::get_if<shell::Json>(&read); parsed && parsed->is_object()) {
    for (const char* member : {"error_code", "error"}) {
      auto found = parsed->find(member);
      if (found != parsed->end() && found->is_string()) return found->get<std::string>();
    }
  }
  return std::to_string(status);
}

crash_report::Scope refresh_rejected_scope(const RefreshLog& log, const std::string& window,
                                           const std::optional<std::string>& user_id, uint16_t status,
                                           const std::string& reason, std::chrono::steady_clock::time_point now) {
  crash_report::Scope scope;
  scope.tags = {{"refresh.window", window}, {"refresh.status", std::to_string(status)}, {"refresh.reason", reason}};
  // The fingerprint groups events by reason alone, so rejections with different statuses but the
  // same reason fall together.
  scope.fingerprint = {"session-refresh-rejected", reason};
  scope.user_id = user_id;
  nlohmann::json recent = nlohmann::json::array();
  for (const RefreshLogEntry& entry : log) recent.push_back(refresh_log_entry_json(entry, now));
  scope.extra = nlohmann::json::object();
  scope.extra["recent_refreshes"] = std::move(recent);
  return scope;
}

void send_refresh_rejected_event(const CrashReporter& reporter, const std::string& reason,
                                 const crash_report::Scope& scope) {
  // A reporter without a capture function sends nothing.
  if (reporter.capture) reporter.capture("Session refresh rejected: " + reason, crash_report::Level::Warning, scope);
}

void dispatch_refresh_rejected(const CrashReporter& reporter, const RefreshLog& log, const std::string& window,
                               const std::optional<std::string>& user_id, uint16_t status, const std::string& reason,
                               std::chrono::steady_clock::time_point now) {
  // When the client is inactive or has no active check, the bare message still goes out with an
  // empty scope, so the log and user id are gathered only for an active client.
  if (reporter.active && reporter.active()) {
    send_refresh_rejected_event(reporter, reason, refresh_rejected_scope(log, window, user_id, status, reason, now));
  } else {
    send_refresh_rejected_event(reporter, reason, crash_report::Scope{});
  }
}

void report_refresh_rejected(const CrashReporter& reporter, const RefreshLog& log, const std::string& window,
                             const std::optional<std::string>& user_id, uint16_t status, const std::string& body,
                             std::chrono::steady_clock::time_point now) {
  dispatch_refresh_rejected(reporter, log, window, user_id, status, refresh_rejection_reason(status, body), now);
}

}  // namespace workers::auth_refresh
