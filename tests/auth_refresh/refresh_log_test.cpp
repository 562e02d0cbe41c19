/*
 * Tests the refresh log, the reason taken from a rejected refresh and the crash report built from
 * both, then checks a whole rejected refresh through the broker fixture. The log is filled with
 * refresh_log_push and rendered with refresh_log_entry_json, and report_refresh_rejected turns the
 * log, the window, the user and the service's answer into one report captured by
 * RecordingReporter. The last test runs refresh_auth_session against the scripted service, so the
 * report it checks holds the log entry that refresh itself pushed.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "refresh_support.h"

namespace workers::auth_refresh {
namespace {

using namespace std::chrono_literals;
using testing::BrokerTest;
using testing::kTokenPath;
using testing::RecordingReporter;
using Json = nlohmann::json;

// Twenty-one pushes into a log that keeps twenty drop "sent: 0", leaving "sent: 1" at t0+1s in
// front. Rendered at t0+3900ms, that entry is 2.9 s old and shows seconds_ago 2, so the seconds
// are truncated. The dump lists the keys alphabetically.
TEST(RefreshLog, KeepsTheLast20AndWritesEntriesInNameOrder) {
  RefreshLog log;
  auto t0 = std::chrono::steady_clock::time_point(1000s);
  for (int i = 0; i < 21; ++i) refresh_log_push(log, "main", "newest", "sent: " + std::to_string(i), t0 + 1s * i);
  ASSERT_EQ(log.size(), 20u);
  EXPECT_EQ(log.front().outcome, "sent: 1");
  EXPECT_EQ(log.back().outcome, "sent: 20");
  EXPECT_EQ(refresh_log_entry_json(log.front(), t0 + 3900ms).dump(),
            R"({"outcome":"sent: 1","presented":"newest","seconds_ago":2,"window":"main"})");
}

TEST(RefreshRejection, TheReasonIsTheErrorCodeThenTheErrorThenTheStatus) {
  struct Case {
    uint16_t status;
    std::string body;
    std::string reason;
  };
  // A string error_code wins over error. An error_code that is not a string (the object case)
  // falls through to error. A body that is not JSON, or a JSON array, gives the status. In the
  // numeric case the code and the status are both 401, so either source yields "401".
  const std::vector<Case> cases = {
      {401, R"({"error_code":"refresh_token_already_used","error":"invalid_grant"})", "refresh_token_already_used"},
      {400, R"({"error":"invalid_grant"})", "invalid_grant"},
      {401, R"({"error_code":401})", "401"},
      {401, R"({"error_code":{"a":1},"error":"e"})", "e"},
      {403, "<html><body>Forbidden</body></html>", "403"},
      {429, R"(["error_code"])", "429"},
  };
  for (const Case& c : cases) EXPECT_EQ(refresh_rejection_reason(c.status, c.body), c.reason) << c.body;
}

// The log holds a palette entry 30 s old and a main entry from now. This shows that
// recent_refreshes lists every entry oldest first, each with its own age.
TEST(RefreshRejection, AnActiveClientGetsTheWholeScopeOtherwiseOnlyTheMessage) {
  RefreshLog log;
  auto now = std::chrono::steady_clock::time_point(500s);
  refresh_log_push(log, "palette", "newest", "reused the last rotation", now - 30s);
  refresh_log_push(log, "main", "unseen by this run", "sent: 401", now);
  const std::string body = R"({"error_code":"session_not_found"})";

  // The user id is passed through as given, including none.
  for (bool with_user : {true, false}) {
    RecordingReporter recorder;
    std::optional<std::string> user = with_user ? std::optional<std::string>("user-1") : std::nullopt;
    report_refresh_rejected(recorder.reporter(), log, "main", user, 401, body, now);
    ASSERT_EQ(recorder.reports.size(), 1u);
    const auto& report = recorder.reports[0];
    EXPECT_EQ(report.message, "Session refresh rejected: session_not_found");
    EXPECT_EQ(report.level, crash_report::Level::Warning);
    EXPECT_EQ(report.scope.tags, (crash_report::Tags{{"refresh.window", "main"},
                                                      {"refresh.status", "401"},
                                                      {"refresh.reason", "session_not_found"}}));
    EXPECT_EQ(report.scope.fingerprint, (std::vector<std::string>{"session-refresh-rejected", "session_not_found"}));
    EXPECT_EQ(report.scope.user_id, user);
    EXPECT_EQ(report.scope.extra.dump(),
              R"({"recent_refreshes":[{"outcome":"reused the last rotation","presented":"newest","seconds_ago":30,)"
              R"("window":"palette"},{"outcome":"sent: 401","presented":"unseen by this run","seconds_ago":0,)"
              R"("window":"main"}]})");
  }

  // With the reporter inactive, the message is still sent, but the scope stays empty even though a
  // user was given.
  RecordingReporter inactive;
  inactive.active = false;
  report_refresh_rejected(inactive.reporter(), log, "main", "user-1", 401, body, now);
  ASSERT_EQ(inactive.reports.size(), 1u);
  EXPECT_EQ(inactive.reports[0].message, "Session refresh rejected: session_not_found");
  EXPECT_TRUE(inactive.reports[0].scope.tags.empty());
  EXPECT_TRUE(inactive.reports[0].scope.fingerprint.empty());
  EXPECT_EQ(inactive.reports[0].scope.user_id, std::nullopt);
  EXPECT_TRUE(inactive.reports[0].scope.extra.empty());
}

// The broker, not the test, pushes the log entry for this refresh, and it is already present when
// the report is built.
TEST_F(BrokerTest, ARejectedRefreshIsReportedWithItsOwnEntryLastAndNoToken) {
  server.answer(kTokenPath, {401, {}, R"({"error_code":"refresh_token_not_found"})"});
  auto r = request("SECRET-TOKEN", "floating-chat");
  r.user_id = "user-7";
  auto answer = refresh(r);
  // A 401 from the service is a successful answer carrying that status, not a failed result.
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->status, 401);
  ASSERT_EQ(recorder.reports.size(), 1u);
  const auto& report = recorder.reports[0];
  EXPECT_EQ(report.scope.user_id, "user-7");
  auto recent = report.scope.extra.at("recent_refreshes");
  ASSERT_EQ(recent.size(), 1u);
  EXPECT_EQ(recent.back().at("outcome"), "sent: 401");
  EXPECT_EQ(recent.back().at("window"), "floating-chat");
  // The token must appear neither in the report's extra data nor in its message.
  EXPECT_EQ(report.scope.extra.dump().find("SECRET"), std::string::npos);
  EXPECT_EQ(report.message.find("SECRET"), std::string::npos);
}

}  // namespace
}  // namespace workers::auth_refresh
